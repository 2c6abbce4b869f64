/*
 * Cuts a WebM (EBML) stream into pieces, one element head per call. The EBML element must come
 * first and is taken whole. The Segment must come second, and only its head is consumed, so its
 * children then arrive as pieces of their own. Known top-level elements go to the header before
 * units start and are skipped after. Clusters become units, key when their first SimpleBlock is a
 * key frame. ReadVint reads both halves of each element head, and FirstSimpleBlockIsKey walks a
 * Cluster's body.
 */
#include "tools/ffmpegfolder/WebmSplitter.h"

namespace ffserver {

namespace {

constexpr std::uint32_t kEbmlId = 0x1A45DFA3;
constexpr std::uint32_t kSegmentId = 0x18538067;
constexpr std::uint32_t kClusterId = 0x1F43B675;
constexpr std::uint32_t kSimpleBlockId = 0xA3;
// What may stand beside the Clusters in a Segment.
constexpr std::uint32_t kTopLevelIds[] = {0x114D9B74, 0x1549A966, 0x1654AE6B, 0x1C53BB6B, 0x1254C367,
                                          0x1043A770, 0x1941A469, 0xEC, 0xBF};
// Marks a size whose value bits are all ones, in place of a numeric size.
constexpr std::uint64_t kUnknownSize = ~0ull;

struct Vint {
    // NeedMore means the vint runs past the given bytes. Bad means it is longer than allowed.
    enum State { NeedMore, Ok, Bad } state = NeedMore;
    std::size_t length = 0;
    std::uint64_t value = 0;
};

// An element ID keeps its length marker; a size loses it, and all ones means unknown.
Vint ReadVint(const std::uint8_t* data, std::size_t size, std::size_t maxLength, bool keepMarker) {
    Vint v;
    if (size == 0) return v;
    const std::uint8_t first = data[0];
    std::size_t length = 1;
    while (length <= 8 && !(first & (0x80 >> (length - 1)))) ++length;
    if (length > maxLength) return {Vint::Bad};
    if (size < length) return v;
    // A size byte 0x82 loses its marker and leaves 2. An ID keeps the marker, so 0xA3 stays 0xA3.
    std::uint64_t value = keepMarker ? first : (first & (0xFF >> length));
    // As a one-byte size, 0xFF masks to 0x7F, which equals 0xFF >> 1, so it reads as unknown.
    bool allOnes = value == (0xFFu >> length);
    for (std::size_t i = 1; i < length; ++i) {
        value = (value << 8) | data[i];
        allOnes = allOnes && data[i] == 0xFF;
    }
    v.state = Vint::Ok;
    v.length = length;
    v.value = (!keepMarker && allOnes) ? kUnknownSize : value;
    return v;
}

struct ElementHead {
    Vint::State state = Vint::NeedMore;
    std::uint32_t id = 0;
    std::uint64_t size = 0;
    std::size_t headLength = 0;
};

ElementHead ReadHead(const std::uint8_t* data, std::size_t size) {
    // IDs take at most 4 bytes and sizes at most 8. A NeedMore or Bad from either part is passed
    // straight out.
    const Vint id = ReadVint(data, size, 4, true);
    if (id.state != Vint::Ok) return {id.state};
    const Vint length = ReadVint(data + id.length, size - id.length, 8, false);
    if (length.state != Vint::Ok) return {length.state};
    return {Vint::Ok, static_cast<std::uint32_t>(id.value), length.value, id.length + length.length};
}

// Whether the first SimpleBlock of a cluster's body holds a key frame; `bad` is set when
// the children do not fit the body.
bool FirstSimpleBlockIsKey(const std::uint8_t* body, std::size_t size, bool* bad) {
    std::size_t at = 0;
    while (at < size) {
        const ElementHead child = ReadHead(body + at, size - at);
        // Each child must have a known size that fits in what is left of the body; anything else
        // marks the whole cluster bad.
        if (child.state != Vint::Ok || child.size == kUnknownSize || child.size > size - at - child.headLength) {
            *bad = true;
            return false;
        }
        const std::uint8_t* payload = body + at + child.headLength;
        if (child.id == kSimpleBlockId) {
            // A SimpleBlock payload holds a track-number vint, a two-byte timecode and then the
            // flags byte, whose top bit marks a key frame. That is why track.length + 3 bytes are
            // required.
            const Vint track = ReadVint(payload, child.size, 8, false);
            if (track.state != Vint::Ok || child.size < track.length + 3) {
                *bad = true;
                return false;
            }
            return (payload[track.length + 2] & 0x80) != 0;
        }
        at += child.headLength + child.size;
    }
    // A cluster without a SimpleBlock is still a unit, but it is not key.
    return false;
}

}  // namespace

WebmSplitter::Piece WebmSplitter::Next(const std::uint8_t* data, std::size_t size) {
    const ElementHead head = ReadHead(data, size);
    if (head.state == Vint::Bad) return Invalid();
    if (head.state == Vint::NeedMore) return NeedMore();
    if (!ebmlSeen_) {
        // The first element must be EBML with a known size.
        if (head.id != kEbmlId || head.size == kUnknownSize) return Invalid();
    } else if (!segmentSeen_) {
        if (head.id != kSegmentId) return Invalid();
        // The Segment's children follow as pieces of their own; its size is not kept to.
        segmentSeen_ = true;
        return Complete(head.headLength, PieceKind::Header);
    } else if (head.id == kClusterId) {
        if (head.size == kUnknownSize) return Invalid();
    } else {
        bool known = false;
        for (const std::uint32_t id : kTopLevelIds) known = known || id == head.id;
        if (!known || head.size == kUnknownSize) return Invalid();
    }
    // This bound is checked before the addition, so a huge size is rejected rather than wrapping
    // total.
    if (head.size > kMaxPiece) return Invalid();
    const std::size_t total = head.headLength + static_cast<std::size_t>(head.size);
    if (size < total) return NeedMore();
    if (!ebmlSeen_) {
        ebmlSeen_ = true;
        return Complete(total, PieceKind::Header);
    }
    // Other top-level elements are header before the first unit and Skip after it.
    if (head.id != kClusterId) return Complete(total, UnitsStarted() ? PieceKind::Skip : PieceKind::Header);
    bool bad = false;
    const bool key = FirstSimpleBlockIsKey(data + head.headLength, static_cast<std::size_t>(head.size), &bad);
    if (bad) return Invalid();
    return Complete(total, PieceKind::Unit, key);
}

}  // namespace ffserver
