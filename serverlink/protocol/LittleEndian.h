#pragma once
// Reading and writing little-endian wire fields by copying bytes, so that no record is ever
// laid over a buffer (alignment and host byte order stay out of the picture).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace zor {

namespace detail {
template <std::size_t N> struct UnsignedOfSize;
template <> struct UnsignedOfSize<1> { using type = std::uint8_t; };
template <> struct UnsignedOfSize<2> { using type = std::uint16_t; };
template <> struct UnsignedOfSize<4> { using type = std::uint32_t; };
template <> struct UnsignedOfSize<8> { using type = std::uint64_t; };
}  // namespace detail

// Reads sizeof(T) bytes at p; T is an integer or a floating-point type.
template <typename T>
T ReadLE(const std::uint8_t* p) {
    static_assert(std::is_arithmetic_v<T>, "wire fields are numbers");
    using U = typename detail::UnsignedOfSize<sizeof(T)>::type;
    U bits = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) bits = static_cast<U>(bits | (static_cast<U>(p[i]) << (8 * i)));
    T value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Writes sizeof(T) bytes at p.
template <typename T>
void WriteLE(std::uint8_t* p, T value) {
    static_assert(std::is_arithmetic_v<T>, "wire fields are numbers");
    using U = typename detail::UnsignedOfSize<sizeof(T)>::type;
    U bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (std::size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

}  // namespace zor
