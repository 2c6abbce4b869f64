/*
 * Tests that FFProcess starts a child only for a valid kind, format and work folder, and that its
 * destructor stops that child. The fixture gives every case a program folder whose ffmpeg and
 * ffserver are links to sleep, and a single-thread pool that each FFProcess is handed for its
 * stop. StartAndStop opens and closes one FFProcess in a block, then waits for its pid to
 * disappear. A returned pid of zero is how a case shows that nothing was started. The last test
 * reads StartFailure to check which text explains each refused start.
 */
#include "clients/streaming/FFProcess.h"

#include "common/ThreadPool.h"
#include "platform/ChildProcess.h"
#include "platform/Text.h"
#include "clients/streaming/ChildCommands.h"
#include "tests/support/ChildWait.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>

namespace {

using ffmpeg::FFProcess;
using ffmpeg::ProcessSpec;
using ffmpeg::StreamKey;
using testsupport::TempFolder;

// An "ffmpeg" folder whose programs wait until they are stopped.
class FFProcessTest : public ::testing::Test {
protected:
    FFProcessTest() {
        for (const char* name : {"ffmpeg", "ffserver"}) {
            // Both program names are links to one binary, so a case depends only on how FFProcess
            // builds and checks its command, never on a real encoder.
            std::filesystem::create_symlink("/usr/bin/sleep", programs_.File(name));
        }
    }
    // Returns the child's pid, or 0 when nothing started. The FFProcess lives only inside the
    // inner block, so its destructor has already run when the wait begins.
    std::uint32_t StartAndStop(const ProcessSpec& spec, const StreamKey& key, const std::string& work,
                               platform::ChildJob* job = nullptr) {
        std::uint32_t pid = 0;
        {
            FFProcess process(spec, programs_.Path(), work, key, job, &stopPool_);
            pid = process.ProcessId();
        }
        // The stop is handed to stopPool_, whose thread may run it after the destructor returns,
        // so the test polls until the process is gone rather than checking once.
        if (pid != 0) {
            EXPECT_TRUE(testsupport::WaitUntil([&] { return testsupport::ProcessGone(pid); }));
        }
        return pid;
    }
    TempFolder programs_;
    TempFolder work_;
    utils::ThreadPool stopPool_{1};
};

TEST_F(FFProcessTest, EachKindStartsAndIsStoppedByItsDestructor) {
    platform::ChildJob job;
    // Each case has an expected outcome: ffserver only with a relayed format, ffmpeg only with a
    // known format, and no third kind.
    const struct {
        const char* name;
        ProcessSpec spec;
        int format;
        bool starts;
    } cases[] = {
        {"ffserver", {ffmpeg::kProcessFfserver, 50001, 50001}, ffmpeg::kFormatWebm, true},
        {"feed", {ffmpeg::kProcessFfmpeg, 50002, 50001}, ffmpeg::kFormatFlv, true},
        {"hls", {ffmpeg::kProcessFfmpeg, 50003, 0}, ffmpeg::kFormatHls, true},
        {"ffserver for hls", {ffmpeg::kProcessFfserver, 50001, 50001}, ffmpeg::kFormatHls, false},
        {"ffmpeg of no format", {ffmpeg::kProcessFfmpeg, 50002, 0}, ffmpeg::kFormatNone, false},
        {"unknown kind", {3, 50002, 0}, ffmpeg::kFormatHls, false},
    };
    // Every case runs twice, once inside the shared ChildJob and once with no job, and must give
    // the same answer both times.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const StreamKey key{7, 0, 0, 0, c.format};
        EXPECT_EQ(StartAndStop(c.spec, key, work_.Path(), &job) != 0, c.starts);
        EXPECT_EQ(StartAndStop(c.spec, key, work_.Path()) != 0, c.starts);
    }
}

TEST_F(FFProcessTest, UnsafeOrMissingFoldersAndLongCommandsStartNothing) {
    const StreamKey hls{7, 0, 0, 0, ffmpeg::kFormatHls};
    const StreamKey webm{7, 0, 0, 0, ffmpeg::kFormatWebm};
    const ProcessSpec ffmpegSpec{ffmpeg::kProcessFfmpeg, 50003, 0};
    const ProcessSpec ffserverSpec{ffmpeg::kProcessFfserver, 50001, 50001};
    // An empty work folder and one whose path holds a quote are both refused before launch. The
    // quote case would otherwise split the quoted argument and inject a `-y` option into the
    // command.
    EXPECT_EQ(StartAndStop(ffmpegSpec, hls, ""), 0u);
    EXPECT_EQ(StartAndStop(ffmpegSpec, hls, work_.Path() + "/a\" -y \"b"), 0u);
    // A ffserver whose work folder does not exist is refused as well.
    EXPECT_EQ(StartAndStop(ffserverSpec, webm, work_.File("missing")), 0u);

    // Counted in characters: the padding is two bytes a character.
    const std::size_t base = platform::Utf8ToWide(ffmpeg::BuildFfmpegHlsCommand(hls, 50003, programs_.Path(), "/")).size();
    // The result is `/` followed by characters - base two-byte characters. Starting from base, the
    // wide length of the HLS command built with a plain `/`, each added character raises that wide
    // length by one.
    auto padded = [&](std::size_t characters) {
        std::string work = "/";
        for (std::size_t i = base; i < characters; ++i) work += "\xD0\xB6";
        return work;
    };
    // The 1023 command still starts and the 1024 one does not, so the limit sits between them in
    // wide characters. The two-byte padding makes a count in bytes fail this boundary.
    EXPECT_NE(StartAndStop(ffmpegSpec, hls, padded(1023)), 0u);
    EXPECT_EQ(StartAndStop(ffmpegSpec, hls, padded(1024)), 0u);
}

// What the stream's end is logged with: a child that did not start counts as one that died.
TEST_F(FFProcessTest, AChildThatCannotStartSaysWhyAndOneThatStartsDoesNot) {
    TempFolder broken;
    // std::ofstream creates the script without an execute bit, so launching it fails even though
    // the file exists.
    std::ofstream(broken.File("ffmpeg")) << "#!/bin/sh\nexec sleep 60\n";  // no execute bit
    const StreamKey hls{7, 0, 0, 0, ffmpeg::kFormatHls};
    const ProcessSpec spec{ffmpeg::kProcessFfmpeg, 50003, 0};
    const struct {
        const char* name;
        std::string programs;
        std::string work;
        const char* why;  // part of it; null: it starts
    } cases[] = {
        {"starts", programs_.Path(), work_.Path(), nullptr},
        {"not executable", broken.Path(), work_.Path(), "не удалось запустить"},
        {"missing", work_.File("none"), work_.Path(), "не удалось запустить"},
        {"no work folder", programs_.Path(), "", "рабочего каталога"},
        {"a quote in a path", programs_.Path(), work_.Path() + "/a\"b", "кавычка"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FFProcess process(spec, c.programs, c.work, hls, nullptr, &stopPool_);
        // A pid is expected exactly when the case gives no failure text, and a started child must
        // leave StartFailure empty.
        EXPECT_EQ(process.ProcessId() != 0, c.why == nullptr);
        if (!c.why) {
            EXPECT_EQ(process.StartFailure(), "");
            continue;
        }
        EXPECT_NE(process.StartFailure().find(c.why), std::string::npos) << process.StartFailure();
        // For a launch that failed, the text must also name the full path of the program that was
        // tried, here the case's folder plus `/ffmpeg`.
        if (std::string(c.why) == "не удалось запустить") {
            EXPECT_NE(process.StartFailure().find(c.programs + "/ffmpeg"), std::string::npos) << process.StartFailure();
        }
    }
}

}  // namespace
