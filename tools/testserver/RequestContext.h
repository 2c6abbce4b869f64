#pragma once
// One request being answered: what the parts of RequestHandler share while they build a reply.
#include "tools/testserver/RequestHandler.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testserver {

struct RequestHandler::Context {
    Session& session;
    ScenarioState& state;
    const zor::PacketHeader& request;
    const std::uint8_t* payload;
    std::size_t payloadSize;
    zor::PacketHeader reply;
    std::vector<std::uint8_t> records;
    std::vector<std::uint8_t> body;

    // The payload's first `length` bytes as text; false when the payload is shorter.
    bool Name(std::int32_t length, std::string& name) const {
        if (length < 0 || static_cast<std::size_t>(length) > payloadSize) return false;
        name.assign(reinterpret_cast<const char*>(payload), static_cast<std::size_t>(length));
        return true;
    }
};

inline void Append(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& part) {
    out.insert(out.end(), part.begin(), part.end());
}

}  // namespace testserver
