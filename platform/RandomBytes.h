#pragma once
// Unpredictable bytes from the kernel's random source, for values an outsider must not guess.
#include <cstddef>
#include <cstdint>

namespace platform {

// Fills `size` bytes; blocks only until the kernel's pool is first seeded. False when the
// kernel refuses (the bytes are then not to be used).
bool FillRandomBytes(void* buffer, std::size_t size);

// One random 64-bit number; throws std::runtime_error when the kernel gives none, so that
// no caller goes on with a predictable value.
std::uint64_t RandomUint64();

}  // namespace platform
