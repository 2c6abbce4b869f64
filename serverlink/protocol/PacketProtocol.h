#pragma once
// The packet protocol of the video servers: header and its views, command codes, records, and
// the pure decisions both sides share (request framing, live-picture record size and part order).
#include "serverlink/protocol/HeaderViews.h"
#include "serverlink/protocol/LittleEndian.h"
#include "serverlink/protocol/PacketCommands.h"
#include "serverlink/protocol/PacketHeader.h"
#include "serverlink/protocol/ZorRecords.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zor {

// A request takes the bytes its total length at +4 announces, the 80-byte header included.
// The length is read as signed, as the clients write it: below 80 (negative too) it announces
// no payload, and the request is its header alone.
enum class FrameState { NeedMore, Complete, HeaderOnly, TooLong };

struct FrameCheck {
    FrameState state;
    std::uint32_t totalLength;  // what the request takes: 80 when HeaderOnly; 0 until +4 is in
    std::size_t missing;        // bytes still to come: the header's rest first, then the payload's
};

// No legitimate request comes near this; a larger total length is taken as garbage.
constexpr std::uint32_t kMaxRequestLength = 16 * 1024 * 1024;
// The gateway's listener reads a whole request into one buffer of this size.
constexpr std::uint32_t kMaxClientRequestLength = 66000;

// The framing rule once the total length is known, for `size` bytes at hand. TooLong when
// the total passes maxTotalLength; HeaderOnly and TooLong are said as soon as the total is known.
FrameCheck FrameRequest(std::size_t size, std::int64_t totalLength, std::uint64_t maxTotalLength);

// The rule applied to the start of a request; never reads past `size`.
FrameCheck CheckRequestFrame(const std::uint8_t* data, std::size_t size,
                             std::uint32_t maxTotalLength = kMaxRequestLength);

// A protocol word of this or more selects the 72-byte live-picture records.
constexpr std::uint16_t kExtendedRecordWord = 702;

// Size of one live-picture record under a protocol word: 48 or 72.
std::size_t LiveRecordSize(std::uint16_t protocolWord);

// A live-picture record in the form of a record size (LiveRecordSize): the 48-byte form is
// the first 48 bytes, and decoding it leaves the extension fields as they are. Decoding
// fails when fewer than recordSize bytes are given.
void AppendLiveRecord(std::vector<std::uint8_t>& out, const TRealCamReqFromServerEX& record, std::size_t recordSize);
bool DecodeLiveRecord(const std::uint8_t* data, std::size_t size, TRealCamReqFromServerEX& record,
                      std::size_t recordSize);

// The data-part lengths of one live-picture reply record, in the order the parts follow the
// record block: +36, +40, +20, +16, +44 and, for 72-byte records, +64. A length of zero or
// less stands for an absent part.
struct LivePartLengths {
    std::array<std::int32_t, 6> lengths{};
    std::size_t count = 0;
};
LivePartLengths LivePartOrder(const TRealCamReqFromServerEX& record, bool extended);

// Sum of the present parts of a record (those with a length above zero).
std::uint64_t LivePartsSize(const LivePartLengths& parts);

}  // namespace zor
