#pragma once
// Field visitors of the wire codecs: each record lists its fields once, as (offset, field)
// pairs, and the same list serves to write and to read it.
#include "serverlink/protocol/LittleEndian.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace zor::detail {

template <typename T>
struct IsByteArray : std::false_type {};
template <typename B, std::size_t N>
struct IsByteArray<std::array<B, N>> : std::bool_constant<sizeof(B) == 1> {};

class FieldWriter {
public:
    explicit FieldWriter(std::uint8_t* base) : base_(base) {}
    template <typename T>
    void operator()(std::size_t offset, const T& value) const {
        if constexpr (IsByteArray<T>::value)
            std::memcpy(base_ + offset, value.data(), value.size());
        else
            WriteLE(base_ + offset, value);
    }

private:
    std::uint8_t* base_;
};

class FieldReader {
public:
    explicit FieldReader(const std::uint8_t* base) : base_(base) {}
    template <typename T>
    void operator()(std::size_t offset, T& value) const {
        if constexpr (IsByteArray<T>::value)
            std::memcpy(value.data(), base_ + offset, value.size());
        else
            value = ReadLE<T>(base_ + offset);
    }

private:
    const std::uint8_t* base_;
};

}  // namespace zor::detail
