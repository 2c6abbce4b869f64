#pragma once
// Shared set-up of the protocol client's tests: a short time-out, every slot closed before
// and after, waits bounded by a deadline, and a login answer for a scripted peer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ScriptedPeer.h"
#include "serverlink/client/TServerDM.h"
#include "serverlink/client/ZorClient.h"
#include "serverlink/client/ZorClientFunctions.h"
#include "tests/support/WaitScale.h"

using Bytes = std::vector<std::uint8_t>;

inline Bytes TextBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline int StateOf(int server) {
    zor::TSocketState state = -1;
    ZorClient_State(&state, server);
    return state;
}

// Polls the slot until it has left the connecting state (or the deadline passes).
inline int SettledState(int server, std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + testsupport::Scaled(deadline);
    int state = StateOf(server);
    while (state == zor::kSocketConnecting && std::chrono::steady_clock::now() < end) {
        std::this_thread::yield();
        state = StateOf(server);
    }
    return state;
}

template <typename Record>
Bytes RecordBytes(const Record& record) {
    Bytes bytes;
    zor::AppendRecord(bytes, record);
    return bytes;
}

inline Bytes ServerDataBytes(int first, int last) {
    zor::TServerData data;
    data.firstCamera = first;
    data.lastCamera = last;
    data.cameraCount = last - first + 1;
    for (int k = 0; k < data.cameraCount && k < 128; ++k) data.cameraFlags[static_cast<std::size_t>(k)] = 1;
    data.rights = {0, 1, 0, 1};
    return RecordBytes(data);
}

inline PeerAnswer LoginAnswer(const PeerRequest& request, int first, int last) {
    zor::PacketHeader header = AnswerHeader(request);
    header.at24 = static_cast<std::int32_t>(zor::kServerDataSize);
    header.at28 = 1;
    return {ReplyBytes(header, {ServerDataBytes(first, last)})};
}

// Answers logins with the camera range first..last and everything else through `rest`.
inline ScriptedPeer::Responder WithLogin(int first, int last, ScriptedPeer::Responder rest) {
    return [first, last, rest](const PeerRequest& request) {
        if (request.header.command == zor::command::kLogin) return LoginAnswer(request, first, last);
        return rest(request);
    };
}

inline PeerAnswer BareAnswer(const PeerRequest& request) { return {ReplyBytes(AnswerHeader(request))}; }

using Fill = std::function<void(zor::PacketHeader&)>;

inline ScriptedPeer::Responder Answer(Fill fill, std::vector<Bytes> parts = {},
                                      PeerAnswer::Then then = PeerAnswer::Then::KeepOpen) {
    return [fill, parts, then](const PeerRequest& request) {
        zor::PacketHeader header = AnswerHeader(request);
        if (fill) fill(header);
        PeerAnswer answer;
        answer.then = then;
        zor::AppendHeader(answer.bytes, header);
        for (const Bytes& part : parts) answer.bytes.insert(answer.bytes.end(), part.begin(), part.end());
        return answer;
    };
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

inline Bytes Filled(std::size_t size, std::uint8_t first) {
    Bytes bytes(size);
    for (std::size_t k = 0; k < size; ++k) bytes[k] = static_cast<std::uint8_t>(first + k);
    return bytes;
}

class ClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZorClient_CloseAll();
        NormalTimeouts();
    }
    void TearDown() override {
        ZorClient_CloseAll();
        zorclient::TServerDM::SetTimeout(std::chrono::seconds(10));
    }

    // Long enough for a loaded machine; a test that waits for a time-out asks for a short one.
    static void NormalTimeouts() { zorclient::TServerDM::SetTimeout(testsupport::Scaled(std::chrono::seconds(5))); }
    static void ShortTimeouts() { zorclient::TServerDM::SetTimeout(std::chrono::milliseconds(250)); }

    // Opens a slot at the peer, waits for the connection and logs in.
    static int OpenAndLogin(ScriptedPeer& peer, unsigned short word = 715) {
        const int server = ZorClient_OpenServerEx("", "127.0.0.1", peer.Port(), 0, 3, word);
        EXPECT_EQ(SettledState(server), zor::kSocketConnected);
        zor::TServerData info;
        EXPECT_EQ(ZorClient_Data(&info, "password", server), 1);
        return server;
    }
};
