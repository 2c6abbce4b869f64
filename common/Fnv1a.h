#pragma once
// 64-bit FNV-1a with the published offset basis and prime, over bytes as unsigned octets:
// names per installation (temporary root, job) and playlist change checks.
#include <cstddef>
#include <cstdint>
#include <string>

constexpr std::uint64_t kFnv1aOffsetBasis = 14695981039346656037ull;
constexpr std::uint64_t kFnv1aPrime = 1099511628211ull;

inline std::uint64_t Fnv1a64(const std::uint8_t* data, std::size_t size) {
    std::uint64_t hash = kFnv1aOffsetBasis;
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= data[i];
        hash *= kFnv1aPrime;
    }
    return hash;
}

inline std::uint64_t Fnv1a64(const std::string& text) {
    return Fnv1a64(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}
