#pragma once
// The kinds of client of the whole server as the tests drive them: a web client over one
// keep-alive connection, a link of the project's own protocol client, and a packet client
// of its own connection. The protocol client's state is process-wide and shared with the
// registry's links to the video servers, and its archive calls go to every link at once
// under one lock, the registry's own archive opening included: per-connection archive
// sessions against an in-process server need a client of their own.
#include "clients/packet/SessionCommands.h"
#include "common/TimeHelpers.h"
#include "serverlink/protocol/PacketHeader.h"
#include "serverlink/protocol/ZorRecords.h"
#include "serverlink/client/ZorClientFunctions.h"
#include "tests/support/HttpFetch.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/WaitScale.h"

#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>
#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace wholeserver {

inline std::string Ask(testsupport::LoopbackClient& client, const std::string& target,
                       const std::string& method = "GET",
                       std::chrono::milliseconds wait = std::chrono::milliseconds(5000)) {
    return testsupport::Exchange(
        client, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n", wait);
}

// The new session's id; empty when the login is refused.
inline std::string Login(testsupport::LoopbackClient& client, const std::string& password) {
    const std::string body = testsupport::BodyOf(Ask(client, "/api/v1/session?password=" + password));
    const std::size_t at = body.find("\"id\":\"");
    return at == std::string::npos ? std::string() : body.substr(at + 6, body.find('"', at + 6) - at - 6);
}

inline std::string ThumbnailRequest(const std::string& session, int camera) {
    return "/api/v1/session/" + session + "/cameras/" + std::to_string(camera) + "/thumbnail/1";
}

// Width and height of a JPEG thumbnail reply; {0, 0} for anything else.
inline std::pair<int, int> ThumbnailSize(const std::string& reply) {
    const std::string body = testsupport::BodyOf(reply);
    if (reply.compare(0, 12, "HTTP/1.1 200") != 0 || body.size() < 4) return {0, 0};
    std::pair<int, int> size{0, 0};
    tjhandle handle = tjInitDecompress();
    int subsampling = 0, colourspace = 0;
    const int status = tjDecompressHeader3(handle, reinterpret_cast<const unsigned char*>(body.data()), body.size(),
                                           &size.first, &size.second, &subsampling, &colourspace);
    tjDestroy(handle);
    return status == 0 ? size : std::pair<int, int>{0, 0};
}

// A protocol-client link to the port, logged in with the password; -1 when that fails.
inline int OpenPacketLink(int port, const std::string& password) {
    const int link = ZorClient_OpenServer("", "127.0.0.1", port, 0, 0);
    const auto deadline = std::chrono::steady_clock::now() + testsupport::Scaled(std::chrono::seconds(5));
    zor::TSocketState state = zor::kSocketConnecting;
    while (ZorClient_State(&state, link), state == zor::kSocketConnecting && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    if (state != zor::kSocketConnected) return -1;
    zor::TServerData data;
    return ZorClient_Data(&data, NormalizePassword(password).c_str(), link) == 1 ? link : -1;
}

// The newest live picture of client camera `camera` (0-based) on the link, when there is
// one newer than `after`: its time, else 0.
inline double LivePictureAfter(int link, int camera, double after) {
    static thread_local std::vector<unsigned char> pictures(kLiveDataBytesPerRecord);
    zor::TRealCamReqFromServer record = {};
    record.camera = camera;
    record.time = after;
    int count = 1;
    if (ZorClient_GetRealSerialAJPG(link, &count, &record, pictures.data()) != 1 || count != 1) return 0;
    if (record.part3Length < 100 || pictures[0] != 0xFF || pictures[1] != 0xD8) return 0;
    return record.time > after ? record.time : 0;
}

class PacketClient {
public:
    explicit PacketClient(int port) : socket_(port) {}

    bool Login(const std::string& password) {
        zor::PacketHeader request = Command(zor::command::kLogin);
        const std::string code = NormalizePassword(password);
        std::copy_n(code.begin(), std::min(code.size(), request.accessCode.size()), request.accessCode.begin());
        request.at52 = 1;
        const std::optional<zor::PacketHeader> reply = Exchange(request);
        return reply && reply->at12 == zor_stuff::kLoginMarker &&
               socket_.Read(zor::kServerDataSize).size() == zor::kServerDataSize;
    }
    // The reply header of a command whose reply has no body.
    std::optional<zor::PacketHeader> Exchange(const zor::PacketHeader& header) {
        zor::PacketHeader request = header;
        request.totalLength = static_cast<std::uint32_t>(zor::kHeaderSize);
        std::vector<std::uint8_t> bytes;
        zor::AppendHeader(bytes, request);
        if (!socket_.Send(std::string(bytes.begin(), bytes.end()))) return std::nullopt;
        const std::string reply = socket_.Read(zor::kHeaderSize);
        return zor::DecodeHeader(reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size());
    }
    static zor::PacketHeader Command(std::uint16_t command) {
        zor::PacketHeader header;
        header.command = command;
        return header;
    }

private:
    testsupport::LoopbackClient socket_;
};

}  // namespace wholeserver
