/*
 * Cuts an FLV byte stream into pieces, one per call. The first call must see the nine-byte file
 * header plus its four-byte zero trailer. Every later call reads one tag with its trailing size.
 * Until units have started, script tags and the AVC sequence header count as header; after that
 * every tag is a unit, flagged key only for a video key frame that holds a picture. Each call
 * looks at the start of the bytes it is given and either gives the piece's length and kind, asks
 * for more or rejects the stream.
 */
#include "tools/ffmpegfolder/FlvSplitter.h"

#include <cstring>

namespace ffserver {

namespace {

constexpr std::size_t kFileHeader = 9;
constexpr std::size_t kTagHead = 11;
constexpr std::size_t kTrailer = 4;
constexpr std::uint8_t kAudio = 8, kVideo = 9, kScript = 18;
constexpr std::uint8_t kAvc = 7;

// Reads 1 to 4 bytes big-endian. For example, 00 0B 0F with bytes = 3 gives 2831.
std::uint32_t ReadBE(const std::uint8_t* p, int bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value = (value << 8) | p[i];
    return value;
}

}  // namespace

FlvSplitter::Piece FlvSplitter::Next(const std::uint8_t* data, std::size_t size) {
    if (!fileHeaderSeen_) {
        if (size < kFileHeader) return NeedMore();
        if (std::memcmp(data, "FLV", 3) != 0 || data[3] != 1) return Invalid();
        // The data offset at byte 5 says where the file header ends. An offset of 9 plus the
        // four-byte trailer makes a 13-byte header piece.
        const std::uint32_t offset = ReadBE(data + 5, 4);
        if (offset < kFileHeader || offset > 1024) return Invalid();
        if (size < offset + kTrailer) return NeedMore();
        if (ReadBE(data + offset, 4) != 0) return Invalid();
        fileHeaderSeen_ = true;
        return Complete(offset + kTrailer, PieceKind::Header);
    }
    if (size < kTagHead) return NeedMore();
    const std::uint8_t type = data[0];
    if (type != kAudio && type != kVideo && type != kScript) return Invalid();
    if (ReadBE(data + 8, 3) != 0) return Invalid();  // the stream id is always 0
    const std::size_t dataSize = ReadBE(data + 1, 3);
    // A tag with 100 data bytes takes 11 + 100 + 4 = 115 bytes, and its trailer must then read
    // 111.
    const std::size_t total = kTagHead + dataSize + kTrailer;
    if (size < total) return NeedMore();
    if (ReadBE(data + kTagHead + dataSize, 4) != kTagHead + dataSize) return Invalid();
    const std::uint8_t* body = data + kTagHead;
    const bool video = type == kVideo && dataSize >= 1;
    // The low nibble of body[0] is the codec. For AVC, body[1] is the packet type, and 0 marks the
    // sequence header.
    const bool sequenceHeader = video && dataSize >= 2 && (body[0] & 0x0F) == kAvc && body[1] == 0;
    // This holds only before units start. A script tag or sequence header that arrives later falls
    // through and is kept as an ordinary, non-key unit.
    if (!UnitsStarted() && (type == kScript || sequenceHeader)) return Complete(total, PieceKind::Header);
    // The end-of-sequence tag that closes an AVC stream is flagged key too, yet holds no picture.
    const bool avc = video && (body[0] & 0x0F) == kAvc;
    const bool picture = !avc || (dataSize >= 2 && body[1] == 1);
    // Key needs frame-type nibble 1 in the high half of body[0] and, for AVC, packet type 1. Audio
    // and script tags are never key.
    return Complete(total, PieceKind::Unit, video && (body[0] >> 4) == 1 && picture);
}

}  // namespace ffserver
