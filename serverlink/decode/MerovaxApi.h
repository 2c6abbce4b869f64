#pragma once
// The calls of the outside decoder library, as the binding resolves them by name. Handles
// and buffers are pointer-sized, every other value a 32-bit int.
#include <cstdint>

extern "C" {
using MerovaxGetDecoderFn = void* (*)(int type);
using MerovaxReleaseDecoderFn = int (*)(void* decoder);
using MerovaxSetParamsFn = int (*)(void* decoder, int parameter, int value);
// `drain`: the data ends a run, so every frame still held is handed out (archive reads);
// `timed`: the data comes with a table of frame times.
using MerovaxSetBytesFn = int (*)(void* decoder, const std::uint8_t* data, int length, int one,
                                  int drain, int timed);
// Format 1: one byte per pixel (grey); 2: YUYV 4:2:2.
using MerovaxGetFrameInfoFn = int (*)(void* decoder, int* width, int* height, int* format);
using MerovaxGetFrameFn = int (*)(void* decoder, std::uint8_t* buffer, int size);
using MerovaxGetDecType2Fn = int (*)(void* decoder);
using MerovaxSetParams2Fn = int (*)(void* decoder, int parameter, int value);
using MerovaxSetParser2Fn = int (*)(void* decoder, int parser);
using MerovaxGetFrame2Fn = int (*)(void* decoder, std::uint8_t* buffer, int size);
}

// Decoder types of `GetDecoder`: by the start code that the coded data begins with.
constexpr int kMerovaxTypeThreeByteStart = 400;
constexpr int kMerovaxTypeFourByteStart = 100;
constexpr int kMerovaxFormatGrey = 1;
constexpr int kMerovaxFormatYuyv = 2;
