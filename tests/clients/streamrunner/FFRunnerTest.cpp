// The runner's bookkeeping with children that start and do nothing (stand-ins that wait to be
// stopped): which requests make, share and drop streams, and in which order their tasks run.
#include "clients/http/HttpRequest.h"
#include "clients/streaming/FFRunner.h"
#include "clients/streaming/FFStreamWebClient.h"
#include "common/EventLog.h"
#include "tests/support/ChildWait.h"
#include "tests/support/FakeZorHelper.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/RecordingClientsPool.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using ffmpeg::FFRunner;

// A fixture whose children are shell scripts that sleep for ten minutes, so streams stay up until
// the runner ends them and the tests check only bookkeeping.
class FFRunnerTest : public ::testing::Test {
protected:
    FFRunnerTest() {
        // The override points below temp_, and the folder is created because the runner is not
        // relied on to create it.
        SetTempFolderOverride(temp_.Path() + "/tmp");
        std::filesystem::create_directories(temp_.Path() + "/tmp");
        // Test programs run side by side: each starts its ports elsewhere, so that no relay
        // of these streams reaches a listener of another program.
        SetPortCounter(static_cast<std::uint16_t>(50000 + (getpid() % 1500) * 10));
        std::filesystem::create_directories(Programs());
        for (const char* name : {"ffmpeg", "ffserver"}) {
            const std::string program = Programs() + "/" + name;
            // `exec` makes the sleep take the script's pid, so the pid the runner watches is the
            // sleeping process itself.
            std::ofstream(program) << "#!/bin/sh\nexec sleep 600\n";
            std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        }
        // Small steps keep the tests fast: removals after 50 ms, file retries every 1 ms, and a
        // child check every 10 ms.
        ffmpeg::FFRunnerOptions options;
        options.ffmpegFolder = Programs();
        options.folderRemovalDelay = 50ms;
        options.fileRetryStep = 1ms;
        // No pump runs, so no frames are sent, and a supplier's connection is the only sign of a
        // live ffmpeg.
        options.startPump = false;
        options.childWatchStep = 10ms;
        runner_ = std::make_unique<FFRunner>(&controller_, &helper_, std::make_shared<zor_stuff::FrameStorage>(),
                                             options);
    }
    ~FFRunnerTest() override {
        // The runner is destroyed while the override still points under temp_, so its removals
        // stay inside it.
        runner_.reset();
        SetTempFolderOverride(std::nullopt);
    }

    // The result is the runner's own answer: false means the request was refused outright.
    bool Ask(int client, const std::string& session, unsigned camera, const std::string& what) {
        HttpRequest request;
        request.text = "GET /live/" + what + " HTTP/1.1\r\nHost: x\r\n\r\n";
        return runner_->Request(client, session, camera, what, request);
    }
    // Waits until every task posted so far has run.
    void Drain() {
        // The promise is fulfilled by a task that runs after the earlier tasks, and five seconds
        // bounds a pool that is stuck.
        std::promise<void> done;
        runner_->TaskPool().Post([&] { done.set_value(); });
        ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
    }
    std::vector<std::shared_ptr<ffmpeg::FFStream>> Streams() { return runner_->CopyStreams(); }
    std::string Programs() const { return temp_.Path() + "/programs"; }

    testsupport::TempFolder temp_;
    testsupport::RecordingClientsPool controller_;
    testsupport::FakeZorHelper helper_;
    std::unique_ptr<FFRunner> runner_;
};

// A file name is accepted when its base has 1 to 32 letters, digits or underscores and is followed
// by a single dot and 1 to 6 letters in either case.
TEST(StreamFileName, WholeNameOfLettersDigitsAndUnderscoresThenAShortLetterExtension) {
    const struct {
        const char* what;
        bool file;
    } cases[] = {
        {"playlist0.ts", true},
        {"seg_12.TS", true},
        {"a.abcdef", true},
        {"a.abcdefg", false},
        {"a.b.ts", false},
        {"abcdefghijabcdefghijabcdefghijab.ts", true},
        {"abcdefghijabcdefghijabcdefghijabc.ts", false},
        {"playlist.m3u8", false},
        {"x.t5", false},
        {".ts", false},
        {"", false},
        {"../a.ts", false},
        {"a.ts\n", false},
    };
    // The 32-character base passes and the 33-character one fails. `x.t5` fails on the digit, and
    // `a.b.ts` fails on its second dot.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ffmpeg::IsStreamFileName(c.what), c.file);
    }
}

// Cameras are accepted only in 1..2048, and words match only in lower case. A segment or playlist
// name is refused while no stream exists for the camera.
TEST_F(FFRunnerTest, RefusesCamerasOutOfRangeUnknownWordsAndFilesWithoutStream) {
    const struct {
        unsigned camera;
        const char* what;
    } cases[] = {{0, "webm"}, {2049, "webm"}, {5, "WEBM"}, {5, "playlist.m3u8"}, {5, "playlist0.ts"}, {5, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.camera) + " " + c.what);
        EXPECT_FALSE(Ask(1, "s1", c.camera, c.what));
    }
    EXPECT_TRUE(Streams().empty());
    // 2048 is the highest camera accepted.
    EXPECT_TRUE(Ask(1, "s1", 2048, "flv"));
}

TEST_F(FFRunnerTest, SessionsShareAStreamPerCameraAndFormat) {
    EXPECT_TRUE(Ask(1, "s1", 7, "webm"));
    EXPECT_TRUE(Ask(2, "s2", 7, "webm"));
    EXPECT_TRUE(Ask(3, "s1", 7, "ogg"));
    Drain();
    const auto streams = Streams();
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0]->Key().format, ffmpeg::kFormatWebm);
    // Streams are listed in creation order. The same camera and word share one stream across
    // sessions, while another word on the same session makes a second stream.
    EXPECT_EQ(streams[0]->ClientCount(), 2u);
    EXPECT_EQ(streams[1]->Key().format, ffmpeg::kFormatOgg);
    EXPECT_NE(streams[0]->WorkFolder(), streams[1]->WorkFolder());
}

TEST_F(FFRunnerTest, ASecondRelayOfOneSessionGets500ThereAndTheFirstStays) {
    ASSERT_TRUE(Ask(1, "s1", 7, "webm"));
    Drain();
    ASSERT_TRUE(Ask(2, "s1", 7, "webm"));
    // A repeated request from the client already on the stream is neither answered nor counted a
    // second time.
    ASSERT_TRUE(Ask(1, "s1", 7, "webm"));
    Drain();
    EXPECT_NE(controller_.Sent(2).find("500"), std::string::npos);
    // Client 1 must still hold the session's relay, with no error sent to it.
    EXPECT_EQ(controller_.Sent(1), "");
    EXPECT_EQ(Streams()[0]->ClientCount(), 1u);
}

TEST_F(FFRunnerTest, HlsStartsAddsTheClientThenServesThePlaylist) {
    // Were the playlist task run before the add-client task, the session would get 404.
    ASSERT_TRUE(Ask(1, "s1", 7, "m3u8mpeg4"));
    const auto stream = Streams().at(0);
    // The test writes the playlist itself. The 1 ms retry step then lets the waiting playlist task
    // find it soon after.
    std::filesystem::create_directories(stream->WorkFolder());
    testsupport::WriteBytes(stream->WorkFolder() + "/playlist.m3u8", "#EXTM3U\n");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !controller_.Sent(1).empty(); }));
    EXPECT_NE(controller_.Sent(1).find("200"), std::string::npos);
    EXPECT_NE(controller_.Sent(1).find("#EXTM3U"), std::string::npos);

    // A second HLS client of the same session does not raise the stream's client count.
    ASSERT_TRUE(Ask(2, "s1", 7, "m3u8mpeg4"));
    Drain();
    EXPECT_EQ(stream->ClientCount(), 1u);
    // A session without a client on the stream is answered, not left waiting.
    ASSERT_TRUE(Ask(3, "s2", 7, "playlist0.ts"));
    // The request is accepted because the stream exists, but s2 has no client on it, so it is
    // answered 404 at once.
    Drain();
    EXPECT_NE(controller_.Sent(3).find("404"), std::string::npos);
}

TEST_F(FFRunnerTest, TheLastClientLeavingTakesTheStreamOffTheListAndItsFolderLater) {
    ASSERT_TRUE(Ask(1, "s1", 7, "webm"));
    ASSERT_TRUE(Ask(2, "s2", 7, "webm"));
    Drain();
    const std::string folder = Streams().at(0)->WorkFolder();
    // Camera 8 has no stream, so nothing is removed and the call returns false.
    EXPECT_FALSE(runner_->RemoveClientOfCamera(8, "s1"));
    EXPECT_TRUE(runner_->RemoveClientOfCamera(7, "s1"));
    Drain();
    ASSERT_EQ(Streams().size(), 1u);
    // Removing the last session takes the stream off the list, and its folder goes after the 50 ms
    // removal delay.
    runner_->RemoveClientEverywhere("s2");
    Drain();
    EXPECT_TRUE(Streams().empty());
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !std::filesystem::exists(folder); }));
    ASSERT_TRUE(Ask(3, "s1", 7, "webm"));
    // The new stream's folder differs from the old one, since the name carries the creation time.
    EXPECT_NE(Streams().at(0)->WorkFolder(), folder);
}

TEST_F(FFRunnerTest, AClientJoiningWhileTheLastOneLeavesKeepsTheStreamListed) {
    ASSERT_TRUE(Ask(1, "s1", 7, "webm"));
    Drain();
    std::promise<void> release;
    std::shared_future<void> held = release.get_future().share();
    // The held task blocks the pool, so the removal queues behind it and cannot run before the
    // next request.
    runner_->TaskPool().Post([held] { held.wait(); });
    EXPECT_TRUE(runner_->RemoveClientOfCamera(7, "s1"));
    // The join is counted before the queued removal runs, so the removal does not end the stream
    // and only s1 leaves it.
    ASSERT_TRUE(Ask(2, "s2", 7, "webm"));  // finds the stream before the removal runs
    release.set_value();
    Drain();
    const auto streams = Streams();
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_TRUE(streams[0]->HasClient("s2"));
    EXPECT_FALSE(streams[0]->HasClient("s1"));
}

// The stand-in takes no frames, so a loopback peer on the stream's input port plays the
// ffmpeg that takes them; its close is what the death of a real one looks like there.
TEST_F(FFRunnerTest, AStreamWhoseFfmpegDropsItsFramesEndsAtOnceAndTheNextRequestStartsAFreshOne) {
    // One relayed word and one HLS word cover both ways a stream answers its viewers when it ends.
    for (const char* word : {"webm", "m3u8mpeg4"}) {
        SCOPED_TRACE(word);
        // Only relayed viewers are disconnected, while HLS viewers fetch files and have no open
        // stream to cut.
        const bool relay = std::string(word) != "m3u8mpeg4";
        ResetEventLogForTests();
        ASSERT_TRUE(Ask(1, "s1", 7, word));
        Drain();
        const auto stream = Streams().at(0);
        const std::string folder = stream->WorkFolder();
        {
            // Leaving this block closes the peer, which to the runner is the death of the stream's
            // ffmpeg.
            testsupport::LoopbackPeer ffmpeg(0, static_cast<std::uint16_t>(stream->InputPort()));
            ASSERT_TRUE(ffmpeg.Accept(10000ms));  // the supplier retries once a second
            Drain();
            EXPECT_EQ(Streams().size(), 1u);  // a connected supplier is no failure
        }
        // The end is detected by the child watch, so the stream leaves the list without any
        // further request.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return Streams().empty(); }, 10000ms));
        EXPECT_EQ(stream->ClientCount(), 0u);
        EXPECT_EQ(controller_.Disconnected(1), relay);
        LogEntry entry;
        // Exactly one level-1 entry must follow, naming the word and camera 7. Setting the last
        // shown sequence then proves no second entry was logged.
        ASSERT_TRUE(NextLogEntry(&entry));
        EXPECT_EQ(entry.level, 1);
        EXPECT_NE(entry.text.find(std::string(" ") + word + " "), std::string::npos) << entry.text;
        EXPECT_NE(entry.text.find(" 7"), std::string::npos) << entry.text;
        SetLastShownLogSequence(entry.sequence);
        EXPECT_FALSE(NextLogEntry(&entry)) << entry.text;
        if (!relay) {
            // The ended stream's segments are no longer served, so this request is refused.
            EXPECT_FALSE(Ask(2, "s1", 7, "playlist0.ts"));  // its files went with it
        }
        EXPECT_TRUE(testsupport::WaitUntil([&] { return !std::filesystem::exists(folder); }));

        // A new request must build a fresh stream with no 500 from the old one.
        ASSERT_TRUE(Ask(3, "s1", 7, word));
        Drain();
        ASSERT_EQ(Streams().size(), 1u);
        EXPECT_NE(Streams()[0], stream);
        EXPECT_EQ(Streams()[0]->ClientCount(), 1u);
        EXPECT_EQ(controller_.Sent(3).find("500"), std::string::npos);
        // Clearing the session and client 1's record lets the next word start as if from nothing.
        runner_->RemoveClientEverywhere("s1");
        Drain();
        controller_.Forget(1);
    }
}

// Replays the tasks a request would have posted after finding the stream just before it ended. The
// stream must answer each client once with 500 and add no client.
TEST_F(FFRunnerTest, ARequestThatFoundAStreamJustBeforeItEndedIsAnsweredOnceAsForAStreamThatIsGone) {
    for (const char* word : {"webm", "m3u8mpeg4"}) {
        SCOPED_TRACE(word);
        ASSERT_TRUE(Ask(1, "s1", 7, word));
        Drain();
        const auto stream = Streams().at(0);
        {
            testsupport::LoopbackPeer ffmpeg(0, static_cast<std::uint16_t>(stream->InputPort()));
            ASSERT_TRUE(ffmpeg.Accept(10000ms));
        }
        ASSERT_TRUE(testsupport::WaitUntil([&] { return Streams().empty(); }, 10000ms));
        // The tasks that a request which found the stream in the list had posted.
        stream->CountPendingAdd();
        // CountPendingAdd is called before this task is posted, as the request path does, so the
        // add meets an ended stream with its pending count raised.
        runner_->TaskPool().Post([stream] {
            HttpRequest request;
            request.text = "GET /live HTTP/1.1\r\n\r\n";
            stream->AddWebClient(2, "s2", request);
        });
        // Only HLS posts a playlist task, and it must not send a second reply after the add's 500.
        if (stream->Key().format == ffmpeg::kFormatHls) runner_->TaskPool().Post([stream] { stream->RequestPlaylist(2, "s2"); });
        Drain();
        EXPECT_EQ(stream->ClientCount(), 0u);
        const std::string sent = controller_.Sent(2);
        EXPECT_EQ(sent.rfind("HTTP/1.1 500", 0), 0u) << sent;
        // A second `HTTP/` anywhere after the start would mean a second reply.
        EXPECT_EQ(sent.find("HTTP/", 1), std::string::npos) << sent;
        controller_.Forget(2);
    }
}

// Here a loopback peer on the stream's ffserver port plays ffserver.
TEST_F(FFRunnerTest, ARelayedSessionWhoseConnectionClosedComesBackOnANewOneAndASecondOpenOneGets500) {
    // The first request opens a relay to the stream's ffserver port, where the loopback peer
    // accepts it.
    ASSERT_TRUE(Ask(1, "s1", 7, "webm"));
    Drain();
    const auto stream = Streams().at(0);
    const int port = stream->FfserverPort();
    testsupport::LoopbackPeer ffserver(0, static_cast<std::uint16_t>(port));
    ASSERT_TRUE(ffserver.Accept(10000ms));
    // Marks client 1's connection as closed, so a new connection of s1 may take the relay over
    // instead of being refused.
    runner_->ConnectionClosed(1);
    ASSERT_TRUE(Ask(2, "s1", 7, "webm"));
    ASSERT_TRUE(ffserver.Accept(10000ms));
    // The runner rewrites the viewer's request for ffserver's stream name and port, and the peer
    // must receive exactly that.
    const std::string expected =
        ffmpeg::RewriteRelayRequest("GET /live/webm HTTP/1.1\r\nHost: x\r\n\r\n", "stream.webm", port);
    EXPECT_EQ(ffserver.Receive(expected.size()), expected);
    ASSERT_TRUE(ffserver.Send("HTTP/1.0 200 OK\r\n\r\nDATA"));
    // ffserver's reply reaches the new client unchanged, status line included.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return controller_.Sent(2) == "HTTP/1.0 200 OK\r\n\r\nDATA"; }));

    // Client 2 is still open, so a third connection of s1 gets 500, while client 1 is neither sent
    // anything nor disconnected.
    ASSERT_TRUE(Ask(3, "s1", 7, "webm"));
    Drain();
    EXPECT_NE(controller_.Sent(3).find("500"), std::string::npos);
    EXPECT_EQ(controller_.Sent(1), "");
    EXPECT_EQ(stream->ClientCount(), 1u);
    EXPECT_FALSE(controller_.Disconnected(1));
}

// The processes whose parent is this one, zombies too.
std::vector<int> OwnChildren() {
    // Lists every numeric /proc entry whose parent is this process, zombies included, so it shows
    // whether the runner reaped its children.
    std::vector<int> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Non-numeric entries such as `self` are not processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        std::getline(stat, text);
        // The name in parentheses may hold spaces or `)`, so the fields are read after the last
        // `)`.
        const std::size_t end = text.rfind(')');
        if (end == std::string::npos) continue;
        // For `1234 (sleep) S 999 ...` the text after `) ` is `S 999 ...`, so the state is S and
        // the parent is 999.
        std::istringstream fields(text.substr(end + 2));
        std::string state;
        int parent = 0;
        if (fields >> state >> parent && parent == getpid()) children.push_back(std::stoi(name));
    }
    return children;
}

// An ffmpeg that cannot be started ends its stream as a child that died at once: within the
// watch's step, with the level-1 line, the viewers answered and the other child reaped.
TEST_F(FFRunnerTest, AStreamWhoseFfmpegCannotStartEndsAtOnceAndSaysWhy) {
    // With only read and write left, launching ffmpeg fails, while ffserver is still executable.
    std::filesystem::permissions(Programs() + "/ffmpeg", std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write);
    for (const char* word : {"webm", "m3u8mpeg4"}) {
        SCOPED_TRACE(word);
        const bool relay = std::string(word) != "m3u8mpeg4";
        ResetEventLogForTests();
        ASSERT_TRUE(Ask(1, "s1", 7, word));
        const auto stream = Streams().at(0);
        // A launch failure counts as a child that died at once, so the 10 ms watch ends the stream
        // well within a second.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return Streams().empty(); }, 1000ms));
        EXPECT_EQ(stream->ClientCount(), 0u);
        // A child that never started leaves no pid, and the ffserver that did start must already
        // have been stopped.
        EXPECT_TRUE(stream->ProcessIds().empty());
        // Relayed viewers are disconnected, while an HLS viewer waiting for the playlist is
        // answered with 500.
        if (relay) {
            EXPECT_TRUE(controller_.Disconnected(1));
        } else {
            ASSERT_TRUE(testsupport::WaitUntil([&] { return !controller_.Sent(1).empty(); }));
            EXPECT_EQ(controller_.Sent(1).rfind("HTTP/1.1 500", 0), 0u) << controller_.Sent(1);
        }
        // The ffserver stand-in of the relay was started, and is stopped with its stream.
        EXPECT_TRUE(testsupport::WaitUntil([&] { return OwnChildren().empty(); }));
        // The single level-1 line names the word, camera 7 and the failure text with the program's
        // full path.
        LogEntry entry;
        ASSERT_TRUE(NextLogEntry(&entry));
        EXPECT_EQ(entry.level, 1);
        for (const std::string& part : {std::string(" ") + word + " ", std::string(" 7 "),
                                       "не удалось запустить " + Programs() + "/ffmpeg"})
            EXPECT_NE(entry.text.find(part), std::string::npos) << entry.text;
        SetLastShownLogSequence(entry.sequence);
        EXPECT_FALSE(NextLogEntry(&entry)) << entry.text;
        controller_.Forget(1);
    }
}

}  // namespace
