/*
 * Stress test of the listener pool under churn. Four threads connect, send and leave in rounds
 * across all ports, while two threads keep sending to every listed client and one thread
 * disconnects listed clients in turn. Afterwards every connection must have been reported
 * connected and disconnected exactly once, and the pool's table must be empty.
 */
#include "clients/listener/ConnectedClientsPool.h"

#include "tests/clients/listener/FakeHandlers.h"
#include "tests/support/ClientHarness.h"
#include "tests/support/LoopbackClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

namespace {

using listenertest::FakePacketHandler;
using listenertest::FakeWebHandler;
using testsupport::ClientHarness;
using Event = ClientHarness::Event;

// Clients connect, send and leave on every port while other threads send to whoever is in
// the table and disconnect clients at random: every connection ends exactly once.
TEST(ListenerChurn, ClientsComeAndGoWhileOthersSendAndDisconnect) {
    ClientHarness harness;
    FakePacketHandler packet(harness);
    FakeWebHandler web(harness);
    harness.Start(&packet, &web);

    constexpr int kClientThreads = 4;
    constexpr int kRounds = 25;
    std::atomic<bool> done{false};
    std::vector<std::thread> clients;
    for (int t = 0; t < kClientThreads; ++t) {
        clients.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // (t + i) modulo the port count spreads each thread's rounds over every listening
                // port.
                testsupport::LoopbackClient client(harness.Port() + (t + i) % QEL::ConnectedClientsPool::kPortCount);
                // i % 3 picks a packet header, a web request, or a silent client.
                switch (i % 3) {
                case 0: client.Send(FakePacketHandler::Header(0, 1)); break;
                case 1: client.Send("GET /churn HTTP/1.1\r\n\r\n"); break;
                // continue skips the Read, so the client is destroyed right after connecting.
                default: continue;  // leaves without a word
                }
                // Waits for up to four reply bytes. The disconnect thread may have cut the client
                // off first.
                client.Read(4);
            }
        });
    }
    std::vector<std::thread> others;
    for (int s = 0; s < 2; ++s) {
        others.emplace_back([&] {
            const std::vector<std::uint8_t> bytes(512, 's');
            // Send results are ignored, since a listed client may already be gone by the time it
            // is sent to.
            while (!done)
                for (const auto& info : harness.Pool().GetClients()) harness.SendToClient(info.clientId, bytes);
        });
    }
    others.emplace_back([&] {
        for (unsigned k = 0; !done; ++k) {
            const auto listed = harness.Pool().GetClients();
            // k walks through the listed clients in turn, taken modulo the current list size.
            if (!listed.empty()) harness.Pool().DisconnectClient(listed[k % listed.size()].clientId);
            std::this_thread::yield();
        }
    });
    for (auto& thread : clients) thread.join();
    // done is set only after every client thread has joined, so sending and disconnecting overlap
    // the whole churn.
    done = true;
    for (auto& thread : others) thread.join();

    ASSERT_TRUE(harness.WaitUntil([](const std::vector<Event>& events) {
        std::size_t connected = 0, disconnected = 0;
        for (const auto& event : events) {
            connected += event.kind == Event::Connected;
            disconnected += event.kind == Event::Disconnected;
        }
        // 4 threads × 25 rounds makes 100 connections, each of which must also have ended.
        return connected == kClientThreads * kRounds && disconnected == connected;
    }));
    // Counting per id catches any connection reported as disconnected twice.
    std::map<unsigned, int> ends;
    for (const auto& event : harness.Events())
        if (event.kind == Event::Disconnected) ++ends[event.clientId];
    for (const auto& [id, count] : ends) EXPECT_EQ(count, 1) << id;
    EXPECT_TRUE(harness.Pool().GetClients().empty());
    harness.Stop();
}

}  // namespace
