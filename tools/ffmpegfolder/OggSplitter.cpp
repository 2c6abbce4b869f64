/*
 * Cuts an Ogg stream into whole pages and checks each page's CRC before looking inside it. The
 * first page must carry the begin-of-stream flag, and it becomes the header. Until units have
 * started, later pages whose first packet begins with the OVP80 signature also join the header;
 * every other page is a unit. A unit is key when its first packet begins on that page and the
 * packet's first byte has bit 0 clear.
 */
#include "tools/ffmpegfolder/OggSplitter.h"

#include <array>
#include <cstring>

namespace ffserver {

namespace {

constexpr std::size_t kFixedHead = 27;
constexpr std::size_t kCrcOffset = 22;
constexpr std::uint8_t kContinued = 0x01;
constexpr std::uint8_t kBeginOfStream = 0x02;

// The table is built once, on first use. Entry i is i shifted into the top byte and then put
// through eight steps of MSB-first division by the polynomial.
const std::array<std::uint32_t, 256>& CrcTable() {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t r = i << 24;
            for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : (r << 1);
            t[i] = r;
        }
        return t;
    }();
    return table;
}

std::uint32_t ReadLE32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

// Feeds the page through the table one byte at a time, starting from 0 with no final inversion.
// The four CRC bytes at offset 22 are read as zeros, so the result can be compared with the value
// stored there.
std::uint32_t OggPageCrc(const std::uint8_t* page, std::size_t size) {
    const auto& table = CrcTable();
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t byte = (i >= kCrcOffset && i < kCrcOffset + 4) ? 0 : page[i];
        crc = (crc << 8) ^ table[((crc >> 24) ^ byte) & 0xFF];
    }
    return crc;
}

OggSplitter::Piece OggSplitter::Next(const std::uint8_t* data, std::size_t size) {
    // With fewer than 27 bytes, it asks for more while the bytes could still start a page. A
    // prefix that already differs from OggS is rejected at once.
    if (size < kFixedHead) return size < 4 || std::memcmp(data, "OggS", 4) == 0 ? NeedMore() : Invalid();
    if (std::memcmp(data, "OggS", 4) != 0 || data[4] != 0) return Invalid();
    const std::uint8_t flags = data[5];
    // Byte 26 is the segment count, followed by that many lacing bytes that sum to the body
    // length. For example, lacing values 255 and 10 give a body of 265 and a page of 27 + 2 + 265
    // = 294 bytes.
    const std::size_t segments = data[26];
    if (size < kFixedHead + segments) return NeedMore();
    std::size_t body = 0;
    for (std::size_t i = 0; i < segments; ++i) body += data[kFixedHead + i];
    const std::size_t total = kFixedHead + segments + body;
    if (size < total) return NeedMore();
    // The stored CRC is little-endian.
    if (OggPageCrc(data, total) != ReadLE32(data + kCrcOffset)) return Invalid();
    const std::uint8_t* payload = data + kFixedHead + segments;
    // With the continued flag set, the page opens by finishing a packet from the previous page, so
    // neither a VP8 header nor a key frame can be read at its start.
    const bool packetStartsHere = !(flags & kContinued);
    if (!bosSeen_) {
        if (!(flags & kBeginOfStream)) return Invalid();
        bosSeen_ = true;
        return Complete(total, PieceKind::Header);
    }
    const bool vp8Header = packetStartsHere && body >= 5 && std::memcmp(payload, "OVP80", 5) == 0;
    if (vp8Header && !UnitsStarted()) return Complete(total, PieceKind::Header);
    // A VP8 frame tag's bit 0 is clear on key frames.
    const bool key = packetStartsHere && body > 0 && segments > 0 && data[kFixedHead] > 0 && !(payload[0] & 0x01);
    return Complete(total, PieceKind::Unit, key);
}

}  // namespace ffserver
