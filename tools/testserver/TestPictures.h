#pragma once
// Generated camera pictures that change over time, and the 8x8-block updates between them.
#include <cstdint>
#include <vector>

namespace testserver {

class JpegEncoder;

// Raw pixels of a camera's picture: RGB24, or one byte per pixel when grey. The background
// follows backgroundStep and a bright box moves with boxStep, so two pictures of the same
// background differ only in the blocks the box covers.
std::vector<std::uint8_t> MakePicture(int camera, long backgroundStep, long boxStep, int width, int height,
                                      bool grey);

// A block update that turns `base` into `current` (same size and kind, width and height
// multiples of 8): F3 C9, mask length, patch columns and rows, width, height, the mask of
// changed 8x8 blocks and the patch JPEG holding them. Empty when no block differs or the
// patch cannot be encoded.
std::vector<std::uint8_t> MakeBlockUpdate(const std::vector<std::uint8_t>& base,
                                          const std::vector<std::uint8_t>& current, int width, int height,
                                          bool grey, JpegEncoder& encoder);

}  // namespace testserver
