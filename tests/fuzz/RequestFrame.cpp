// Request framing: the state and the total length agree with the length field, and nothing
// past the bytes at hand decides the outcome.
#include <cstring>
#include <vector>

#include "FuzzCheck.h"
#include "serverlink/protocol/PacketProtocol.h"

using fuzzcheck::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so that a read past the end is caught.
    const std::vector<std::uint8_t> bytes(data, data + size);
    // The same bytes are checked under three limits: the library's maximum, a very small one and a
    // middling one.
    for (std::uint32_t limit : {zor::kMaxRequestLength, std::uint32_t{80}, std::uint32_t{4096}}) {
        const zor::FrameCheck check = zor::CheckRequestFrame(bytes.data(), bytes.size(), limit);
        if (size < 8) {
            Require(check.state == zor::FrameState::NeedMore, "a request shorter than its length field needs more");
            continue;
        }
        // The length field is the signed 32-bit value at bytes 4 to 7, in host byte order, copied
        // out so that no unaligned read is made.
        std::int32_t total = 0;
        std::memcpy(&total, bytes.data() + 4, sizeof total);
        // The total is signed, so a negative total also counts as header-only. For example, -1
        // makes the frame take just kHeaderSize bytes.
        const bool headerOnly = total < static_cast<std::int32_t>(zor::kHeaderSize);
        const std::uint64_t takes = headerOnly ? zor::kHeaderSize : static_cast<std::uint64_t>(total);
        Require(check.totalLength == takes, "a request takes its total length, or the header alone");
        // Until the header is whole, only the header's rest is missing. Suppose a request's total
        // is 200 and only 10 bytes are here: missing is kHeaderSize - 10, not 190.
        const std::uint64_t wanted = size < zor::kHeaderSize ? zor::kHeaderSize : takes;
        Require(check.missing == (size < wanted ? wanted - size : 0), "missing is the header's rest, then the payload's");
        // Each state is checked only against the conditions that allow it; the length checks above
        // hold for every state.
        switch (check.state) {
        case zor::FrameState::HeaderOnly: Require(headerOnly, "header-only only for a total below 80"); break;
        case zor::FrameState::TooLong: Require(!headerOnly && takes > limit, "too long only past the limit"); break;
        case zor::FrameState::NeedMore:
            // The boundary is size == takes, which is Complete and not NeedMore.
            Require(!headerOnly && takes <= limit && size < takes, "more is needed only for a short request");
            break;
        case zor::FrameState::Complete:
            Require(!headerOnly && takes <= limit && size >= takes, "complete only when every byte is here");
            break;
        }
    }
    return 0;
}
