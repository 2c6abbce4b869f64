#include "tools/merovax/AccessUnits.h"

namespace merovax {
namespace {

// The next 00 00 01 at or after `from`: where the byte after it lies, and where its unit
// begins (one byte earlier for the four-byte form).
bool NextStartCode(const std::uint8_t* data, std::size_t size, std::size_t from,
                   std::size_t& codeAt, std::size_t& unitAt) {
    for (std::size_t i = from; i + 3 < size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            codeAt = i + 3;
            unitAt = (i > 0 && data[i - 1] == 0) ? i - 1 : i;
            return true;
        }
    }
    return false;
}

// MPEG-4 part 2: visual object sequence, visual object, group of VOPs and VOP codes. Each
// has the forbidden bit of an H.264 NAL header set, so they never occur in H.264.
bool IsMpeg4Code(std::uint8_t code) { return code >= 0xB0 && code <= 0xB6; }

// Whether a unit with this code begins a new frame once the current frame holds a picture.
bool BeginsFrame(Codec codec, const std::uint8_t* data, std::size_t size, std::size_t codeAt) {
    const std::uint8_t code = data[codeAt];
    if (codec == Codec::Mpeg4) {
        return code == 0xB0 || code == 0xB3 || code == 0xB6 || code <= 0x2F;
    }
    const int type = code & 0x1F;
    if (type == 9 || type == 7 || type == 8 || type == 6 || (type >= 14 && type <= 18)) return true;
    if (type == 1 || type == 5) {
        // first_mb_in_slice is 0 exactly when the first bit of the slice header is 1.
        return codeAt + 1 < size && (data[codeAt + 1] & 0x80) != 0;
    }
    return false;
}

bool IsPicture(Codec codec, std::uint8_t code) {
    if (codec == Codec::Mpeg4) return code == 0xB6;
    const int type = code & 0x1F;
    return type >= 1 && type <= 5;
}

}  // namespace

Codec DetectCodec(const std::uint8_t* data, std::size_t size) {
    bool sawNal = false;
    std::size_t codeAt = 0, unitAt = 0, from = 0;
    while (NextStartCode(data, size, from, codeAt, unitAt)) {
        if (IsMpeg4Code(data[codeAt])) return Codec::Mpeg4;
        if ((data[codeAt] & 0x80) == 0) sawNal = true;
        from = codeAt;
    }
    return sawNal ? Codec::H264 : Codec::Unknown;
}

void SplitFrames(Codec codec, const std::uint8_t* data, std::size_t size, std::vector<Piece>& out) {
    out.clear();
    std::size_t start = 0, codeAt = 0, unitAt = 0, from = 0;
    bool hasPicture = false;
    while (NextStartCode(data, size, from, codeAt, unitAt)) {
        if (hasPicture && unitAt > start && BeginsFrame(codec, data, size, codeAt)) {
            out.push_back({start, unitAt - start});
            start = unitAt;
            hasPicture = false;
        }
        if (IsPicture(codec, data[codeAt])) hasPicture = true;
        from = codeAt;
    }
    if (size > start) out.push_back({start, size - start});
}

}  // namespace merovax
