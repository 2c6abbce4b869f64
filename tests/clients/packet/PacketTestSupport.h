#pragma once
// Helpers of the packet-protocol tests: requests built from header fields, and the shared
// fake bridge and recording pool they run over.
#include "serverlink/protocol/PacketProtocol.h"
#include "tests/support/FakeZorHelper.h"
#include "tests/support/RecordingClientsPool.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// A request: the header fields a test sets, then the payload; +4 is the total length unless
// the test gives its own.
inline std::vector<std::uint8_t> MakeRequest(zor::PacketHeader header, const std::vector<std::uint8_t>& payload = {},
                                             bool keepTotal = false) {
    if (!keepTotal) header.totalLength = static_cast<std::uint32_t>(zor::kHeaderSize + payload.size());
    std::vector<std::uint8_t> bytes;
    zor::AppendHeader(bytes, header);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

inline zor::PacketHeader Command(std::uint16_t command) {
    zor::PacketHeader header;
    header.command = command;
    return header;
}

inline zor::PacketHeader LoginHeader(const std::string& code, int clientType) {
    zor::PacketHeader header = Command(zor::command::kLogin);
    std::memcpy(header.accessCode.data(), code.data(), std::min<std::size_t>(8, code.size()));
    header.at52 = clientType;
    return header;
}

inline zor::PacketHeader DecodeReply(const std::vector<std::uint8_t>& bytes) {
    return zor::DecodeHeader(bytes.data(), bytes.size()).value();
}
