#pragma once
// The record in which every picture of the system travels, from the registry and the
// decode pipeline to the client-side frame stores.
#include <cstdint>
#include <vector>

// Values of TZorFrame::format.
constexpr int kFormatJpegUnread = 0;  // JPEG bytes passed on unread
constexpr int kFormatJpeg = 1;
constexpr int kFormatBgr = 3;
constexpr int kFormatGrey = 4;
constexpr int kFormatYuyv = 5;

struct TZorFrame {
    int camera = 0;            // camera number, counting from 1, once handed out
    double time = 0;           // OLE date of the picture
    int width = 0;             // 0: no picture
    int height = 0;
    int colour = 0;            // decoded: 1 colour, 0 grey; JPEG: TurboJPEG subsampling
    int format = 0;            // 0 JPEG unread, 1 JPEG, 3 BGR24, 4 grey, 5 YUYV, 6 coded video
    int archiveSlot = 0;
    int reserved = 0;
    int complete = 0;
    double reservedTime = 0;
    std::vector<std::uint8_t> data;

    TZorFrame() = default;
    TZorFrame(const TZorFrame& other);
    TZorFrame& operator=(const TZorFrame& other);
    // Moves and swaps hand the buffer over, so ring slots can trade buffers without copying.
    TZorFrame(TZorFrame&&) noexcept = default;
    TZorFrame& operator=(TZorFrame&&) noexcept = default;
};

// Copies every field and replaces the destination's bytes with a copy of the source's;
// the destination's buffer is reused when it is large enough.
TZorFrame& CopyFrame(TZorFrame& destination, const TZorFrame& source);
// Every field but the bytes.
void CopyFrameFields(TZorFrame& destination, const TZorFrame& source);

inline bool IsFrameOfCamera(const TZorFrame& frame, int camera) { return frame.camera == camera; }
inline bool IsFrameOfArchiveSlot(const TZorFrame& frame, int slot) {
    return frame.archiveSlot == slot;
}
