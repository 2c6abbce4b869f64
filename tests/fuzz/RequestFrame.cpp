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
    for (std::uint32_t limit : {zor::kMaxRequestLength, std::uint32_t{80}, std::uint32_t{4096}}) {
        const zor::FrameCheck check = zor::CheckRequestFrame(bytes.data(), bytes.size(), limit);
        if (size < 8) {
            Require(check.state == zor::FrameState::NeedMore, "a request shorter than its length field needs more");
            continue;
        }
        std::uint32_t total = 0;
        std::memcpy(&total, bytes.data() + 4, sizeof total);
        const bool acceptable = total >= zor::kHeaderSize && total <= limit;
        Require(check.totalLength == total, "the total length is the field at +4");
        switch (check.state) {
        case zor::FrameState::Invalid: Require(!acceptable, "only a length outside 80..limit is invalid"); break;
        case zor::FrameState::NeedMore: Require(acceptable && size < total, "more is needed only for a short request"); break;
        case zor::FrameState::Complete: Require(acceptable && size >= total, "complete only when every byte is here"); break;
        }
    }
    return 0;
}
