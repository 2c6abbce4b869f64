#pragma once
// One request of the packet protocol as the connection hands it over, and the header of its
// reply. Everything a handler reads from the client goes through this view, which never
// reaches past the bytes the request really holds.
#include "serverlink/protocol/PacketHeader.h"

#include <cstddef>
#include <cstdint>

namespace zor_stuff {

class PacketRequest {
public:
    // data holds at least the 80 header bytes. The payload is what the total length at +4
    // announces and the connection handed over, whichever is less: the listener's read buffer
    // is reused, so bytes behind a request are leftovers of an earlier one.
    PacketRequest(const std::uint8_t* data, std::size_t length);

    const zor::PacketHeader& Header() const { return header_; }
    // The 32-bit value at +8: the command in its low half, the protocol word in its high half,
    // so a request whose word is not 0 matches no command.
    std::uint32_t CommandWord() const;

    const std::uint8_t* Payload() const { return payload_; }
    std::size_t PayloadSize() const { return payloadSize_; }
    // True when the payload holds `count` bytes; count is widened so that k x 48 cannot wrap.
    bool HasPayload(std::int64_t count) const;

    // The reply starts as the bare header: total length 0, the magic and +8 echoed as they came.
    zor::PacketHeader BareReply() const;

private:
    zor::PacketHeader header_;
    const std::uint8_t* payload_;
    std::size_t payloadSize_;
};

}  // namespace zor_stuff
