/*
 * Tests the per-session record: a fresh record admits no camera, and IsCameraViewable admits a
 * camera only inside the 128-wide window starting at firstCamera whose allowedCameras entry is
 * set. The packet work and its JPEG codecs are created on first use and then reused. Readers
 * holding the shared rights lock never see a login half written.
 */
#include "clients/session/SessionInfo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using meta::IsCameraViewable;
using meta::SessionInfo;

TEST(SessionInfo, FreshRecordDeniesEveryCamera) {
    SessionInfo session;
    // PacketIfMade gives null while Packet has not been called.
    EXPECT_EQ(session.PacketIfMade(), nullptr);
    for (std::int64_t camera : {std::int64_t(0), std::int64_t(1), std::int64_t(128), std::int64_t(2048)})
        EXPECT_FALSE(IsCameraViewable(session, camera)) << camera;
}

TEST(SessionInfo, ViewableCameraWindow) {
    struct Case {
        int first;
        bool allowAll;
        std::int64_t camera;
        bool viewable;
    };
    // The window runs from first to first + 127: with first 1, 128 is in and 129 out; with 1930,
    // 2048 is in and both 2049 and 1929 out; with -100, the last is 27, so 20 is in and 28 out.
    // Extreme values of first and cameras outside the int range are refused, and a cleared table
    // refuses even camera == first.
    const Case cases[] = {
        {1, true, 1, true},
        {1, true, 128, true},        // first + 127
        {1, true, 129, false},       // first + 128, although every camera is allowed
        {1, true, 0, false},
        {1, true, -1, false},
        {1, true, INT_MIN, false},
        {1, true, std::int64_t(UINT32_MAX), false},
        {1930, true, 2048, true},
        {1930, true, 2049, false},
        {1930, true, 1929, false},
        {-100, true, 20, true},      // a window below 1 still ends at first + 127
        {-100, true, 28, false},
        {INT_MIN, true, 1, false},   // no wrap of camera - first
        {INT_MAX, true, 2048, false},
        {100, false, 100, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "first " << c.first << " camera " << c.camera);
        SessionInfo session;
        session.firstCamera = c.first;
        session.allowedCameras.fill(c.allowAll ? 1 : 0);
        EXPECT_EQ(IsCameraViewable(session, c.camera), c.viewable);
    }
}

// With first 10, camera 15 maps to entry 5; its neighbours map to the unset entries 4 and 6.
TEST(SessionInfo, ViewableFollowsTheEntryOfTheCamera) {
    SessionInfo session;
    session.firstCamera = 10;
    session.allowedCameras[5] = 1;
    EXPECT_TRUE(IsCameraViewable(session, 15));
    EXPECT_FALSE(IsCameraViewable(session, 14));
    EXPECT_FALSE(IsCameraViewable(session, 16));
}

// The first Packet call creates the work with slot -1, reposition set, direction -1 and no codecs;
// later calls give the same object, and each getter creates its codec with a handle once and
// returns that codec afterwards.
TEST(SessionInfo, PacketWorkAndItsCodecsAreMadeOnceOnFirstUse) {
    SessionInfo session;
    meta::PacketWork& packet = session.Packet();
    EXPECT_EQ(session.PacketIfMade(), &packet);
    EXPECT_EQ(&session.Packet(), &packet);
    EXPECT_EQ(packet.archiveSlot, -1);
    EXPECT_TRUE(packet.archiveReposition);
    EXPECT_EQ(packet.archiveDirection, -1);
    EXPECT_EQ(packet.compressor, nullptr);
    EXPECT_EQ(packet.decompressor, nullptr);
    JpegCompressor* compressor = packet.GetJpegCompressor();
    JpegDecompressor* decompressor = packet.GetJpegDecompressor();
    ASSERT_NE(compressor, nullptr);
    ASSERT_NE(decompressor, nullptr);
    EXPECT_NE(compressor->handle, nullptr);
    EXPECT_NE(decompressor->handle, nullptr);
    EXPECT_EQ(packet.GetJpegCompressor(), compressor);
    EXPECT_EQ(packet.GetJpegDecompressor(), decompressor);
}

// A login rewrites the rights while other connections' routes and the client list read them:
// under the record's lock a reader sees one login's state whole, never a mix of two.
TEST(SessionInfo, ReadersSeeOneLoginWhole) {
    SessionInfo session;
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    // The writer goes on until the readers have looked often enough to overlap with it; the
    // bound on rounds ends it in any case.
    std::thread writer([&] {
        for (int round = 0; round < 1000000 && reads < 3000; ++round) {
            // Alternates between first 1 and first 1001, since round % 2 * 1000 is (round % 2) *
            // 1000; text, last camera and table value 1 or 2 change with it under the exclusive
            // lock.
            const int first = 1 + round % 2 * 1000;
            std::unique_lock<std::shared_mutex> lock(session.rightsLock);
            session.loginText = round % 2 ? "bbbbbbbb" : "aaaaaaaa";
            session.firstCamera = first;
            session.lastCamera = first + 127;
            session.allowedCameras.fill(std::uint8_t(round % 2 + 1));
        }
        done = true;
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!done) {
                std::shared_lock<std::shared_mutex> lock(session.rightsLock);
                // The writer never sets firstCamera 0, so such reads are skipped and not counted.
                if (session.firstCamera == 0)
                    continue;
                ++reads;
                const int kind = session.firstCamera == 1 ? 0 : 1;
                // A read is whole only when the text, the last camera, table entry 127 and the
                // viewability of first + 127 all belong to the same kind of round; the Locked
                // variant is called because the shared lock is already held.
                const bool whole = session.loginText == (kind ? "bbbbbbbb" : "aaaaaaaa") &&
                                   session.lastCamera == session.firstCamera + 127 &&
                                   session.allowedCameras[127] == kind + 1 &&
                                   meta::IsCameraViewableLocked(session, session.firstCamera + 127);
                if (!whole)
                    ++torn;
            }
        });
    }
    writer.join();
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
