#pragma once
// Block parts as a server sends them after a picture: the 22-byte head, the mask of the
// blocks to replace and the patch JPEG that holds them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

namespace testblock {

using Bytes = std::vector<std::uint8_t>;

struct BlockSpec {
    std::int32_t maskLength, columns, rows, width, height;
    Bytes mask;  // the bytes actually sent, whatever maskLength says
    Bytes patch;
};

inline Bytes MakeBlock(const BlockSpec& spec) {
    Bytes block(22);
    block[0] = 0xF3;
    block[1] = 0xC9;
    const std::int32_t fields[] = {spec.maskLength, spec.columns, spec.rows, spec.width, spec.height};
    std::memcpy(block.data() + 2, fields, sizeof fields);
    block.insert(block.end(), spec.mask.begin(), spec.mask.end());
    block.insert(block.end(), spec.patch.begin(), spec.patch.end());
    return block;
}

inline Bytes Mask(std::size_t length, std::initializer_list<std::pair<std::size_t, std::uint8_t>> set) {
    Bytes mask(length, 0);
    for (const auto& [at, value] : set) mask[at] = value;
    return mask;
}

}  // namespace testblock
