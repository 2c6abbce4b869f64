#pragma once
// Small JPEG pictures for the frame-fetch tests.
#include <cstdint>
#include <vector>

// A JPEG of the size with a gradient; colour 4:2:0 or greyscale.
std::vector<std::uint8_t> MakeJpeg(int width, int height, bool colour, int quality = 90);

// A block update for a picture of width by height: the blocks of `mask` replaced by the
// blocks of a patch picture `columns` by `rows` blocks large.
std::vector<std::uint8_t> MakeBlockUpdate(int width, int height, const std::vector<std::uint8_t>& mask,
                                          int columns, int rows);
