/*
 * Builds the bounded view of one request: the decoded header, a payload cut to the shorter of the
 * announced length and the bytes handed over, and a reply header seeded from the request.
 */
#include "clients/packet/PacketRequest.h"

#include <algorithm>

#include "serverlink/protocol/PacketProtocol.h"

namespace zor_stuff {

PacketRequest::PacketRequest(const std::uint8_t* data, std::size_t length)
    : header_(zor::DecodeHeader(data, length).value()), payload_(data + zor::kHeaderSize) {
    const std::size_t total = zor::CheckRequestFrame(data, length, zor::kMaxClientRequestLength).totalLength;
    // For example, 300 bytes handed over with a total of 120 announced give a payload of 40 bytes;
    // the 180 bytes behind it are ignored.
    payloadSize_ = std::min(length, total) - zor::kHeaderSize;
}

std::uint32_t PacketRequest::CommandWord() const {
    return static_cast<std::uint32_t>(header_.command) | (static_cast<std::uint32_t>(header_.protocolWord) << 16);
}

bool PacketRequest::HasPayload(std::int64_t count) const {
    // A negative count is never satisfied.
    return count >= 0 && static_cast<std::uint64_t>(count) <= payloadSize_;
}

zor::PacketHeader PacketRequest::BareReply() const {
    zor::PacketHeader reply;
    reply.magic = header_.magic;
    reply.command = header_.command;
    reply.protocolWord = header_.protocolWord;
    return reply;
}

}  // namespace zor_stuff
