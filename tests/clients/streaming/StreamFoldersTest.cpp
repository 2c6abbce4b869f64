/*
 * Tests the naming of temporary roots and work folders, the rules that keep a root private,
 * delayed folder removal on a pool, and the port counter. The fixture points the temporary folder
 * at a TempFolder, so Root() is the per-program root inside it. Work folders are made under that
 * root and RemoveTempRoot deletes the whole root. A root that is a link or a file, or an empty
 * override, makes CreateWorkFolder return "" and RemoveTempRoot leave it alone.
 */
#include "clients/streaming/StreamFolders.h"

#include "common/Fnv1a.h"
#include "common/ProcessHelpers.h"
#include "common/ThreadPool.h"
#include "platform/ProcessFolder.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace {

using namespace std::chrono_literals;
using ffmpeg::StreamKey;
using testsupport::TempFolder;
namespace fs = std::filesystem;

// Returns only the permission bits. lstat reads a link's own mode, and a failed call leaves the
// zeroed struct, which gives 0.
unsigned ModeOf(const std::string& path) {
    struct stat info {};
    lstat(path.c_str(), &info);
    return info.st_mode & 0777;
}

class StreamFoldersTest : public ::testing::Test {
protected:
    StreamFoldersTest() { SetTempFolderOverride(temp_.Path()); }
    ~StreamFoldersTest() override { SetTempFolderOverride(std::nullopt); }
    // The per-program root inside the overridden temporary folder, named as MakeTempRootName names
    // it.
    std::string Root() const { return temp_.File(MakeTempRootName()); }
    TempFolder temp_;
};

// Fixed hash values pin the root name, so the name does not change for one program folder between
// runs.
TEST(StreamFolders, NamesFollowTheKeyAndTheProgramFolder) {
    EXPECT_EQ(Fnv1a64(""), 14695981039346656037ull);
    EXPECT_EQ(Fnv1a64("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(Fnv1a64("foobar"), 0x85944171f73967e8ull);
    // The root name is `Vantrel_` followed by the decimal hash of this process's folder, and
    // repeated calls give the same name.
    EXPECT_EQ(MakeTempRootName(),
              "Vantrel_" + std::to_string(Fnv1a64(GetProcessDirectoryA(platform::CurrentProcessId()))));
    EXPECT_EQ(MakeTempRootName(), MakeTempRootName());
    const struct {
        StreamKey key;
        const char* name;
    } cases[] = {
        {{12, 0, 0, 0, ffmpeg::kFormatHls}, "ZORCam_12_0_0_0_apple_mpeg4"},
        {{1, 0, 0, 0, ffmpeg::kFormatWebm}, "ZORCam_1_0_0_0_webm"},
        {{2048, 1, 7, 5, ffmpeg::kFormatFlv}, "ZORCam_2048_1_1_5_flv"},
        {{3, 0, 0, 0, ffmpeg::kFormatOgg}, "ZORCam_3_0_0_0_ogg"},
        {{4, 0, 0, 0, ffmpeg::kFormatNone}, "ZORCam_4_0_0_0_"},
    };
    // Names follow the key field by field, then the format's word. The test expects the third
    // field 7 to appear as 1, and a format with no word to leave a trailing underscore.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MakeStreamFolderName(c.key), c.name);
    }
}

TEST_F(StreamFoldersTest, AWorkFolderGoesIntoAPrivateRootThatIsRemovedWhole) {
    const std::string folder = CreateWorkFolder({12, 0, 0, 0, ffmpeg::kFormatHls}, 1700000000123);
    // A work folder's name is the stream folder name plus `_` and the millisecond value passed in.
    EXPECT_EQ(folder, Root() + "/ZORCam_12_0_0_0_apple_mpeg4_1700000000123");
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(ModeOf(Root()), 0700u);
    // After the root's permissions are widened, the next CreateWorkFolder must set the root back
    // to 0700.
    fs::permissions(Root(), fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read);
    EXPECT_FALSE(CreateWorkFolder({12, 0, 0, 0, ffmpeg::kFormatHls}, 1700000000124).empty());
    EXPECT_EQ(ModeOf(Root()), 0700u);
    RemoveTempRoot();
    EXPECT_FALSE(fs::exists(Root()));
    // A second call on a root that no longer exists must neither fail nor create anything.
    RemoveTempRoot();  // nothing left: nothing happens
}

TEST_F(StreamFoldersTest, ARootThatIsNotARealFolderOfOursCountsAsNoTemporaryFolder) {
    TempFolder elsewhere;
    testsupport::WriteBytes(elsewhere.File("keep"), "x");
    // A root that is a link to another folder is refused rather than followed.
    fs::create_directory_symlink(elsewhere.Path(), Root());
    EXPECT_EQ(CreateWorkFolder({1, 0, 0, 0, ffmpeg::kFormatWebm}, 5), "");
    // Removal must not follow the link: the link stays and the target still holds its one file.
    RemoveTempRoot();
    EXPECT_TRUE(fs::is_symlink(Root()));
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere.Path()), fs::directory_iterator()), 1);
    fs::remove(Root());
    testsupport::WriteBytes(Root(), "a file");
    EXPECT_EQ(CreateWorkFolder({1, 0, 0, 0, ffmpeg::kFormatWebm}, 5), "");
    // An empty override leaves no usable temporary folder, so CreateWorkFolder returns "".
    SetTempFolderOverride(std::string());
    EXPECT_EQ(CreateWorkFolder({1, 0, 0, 0, ffmpeg::kFormatWebm}, 5), "");
}

TEST_F(StreamFoldersTest, ScheduledRemovalsRunOnThePoolUnlessItStopsFirst) {
    const std::string first = temp_.File("first"), second = temp_.File("second"), kept = temp_.File("kept");
    for (const auto& folder : {first, second, kept}) fs::create_directories(folder + "/inner");
    {
        utils::ThreadPool pool(1);
        // The missing path in the middle must not stop the third path from being removed.
        ScheduleFolderRemoval(pool, {first, temp_.File("missing"), second}, 20ms);
        EXPECT_TRUE(testsupport::WaitUntil([&] { return !fs::exists(first) && !fs::exists(second); }));
        // Stopping the pool before the 60 s delay ends means this removal never runs, which the
        // check after the block confirms.
        ScheduleFolderRemoval(pool, {kept}, 60s);
        pool.Stop();
    }
    EXPECT_TRUE(fs::exists(kept));
}

TEST(StreamFolders, PortsRunFrom50001To65499AndSkipBoundOnes) {
    SetPortCounter(65498);
    // The counter is advanced before use, so a counter of 65498 yields 65499, the top of the
    // range.
    EXPECT_EQ(FindFreePort(), 65499);
    // After the wrap the count starts again at 50001; other tests running beside this one may
    // hold the first few ports.
    const std::uint16_t wrapped = FindFreePort();
    // Fifty-one lets the wrap land within the first hundred ports even when parallel test programs
    // hold a few.
    EXPECT_GE(wrapped, 50001);
    EXPECT_LT(wrapped, 50101);
    // A port held by someone else (bound without address reuse) is passed over.
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket held(io);
    held.open(boost::asio::ip::tcp::v4());
    held.bind({boost::asio::ip::address_v4::any(), 0});
    const std::uint16_t taken = held.local_endpoint().port();
    // Runs only when the OS gave a port inside the counter's range, so the counter can be set just
    // below it and must skip it.
    if (taken > 50001 && taken < 65499) {
        SetPortCounter(static_cast<std::uint16_t>(taken - 1));
        const std::uint16_t port = FindFreePort();
        EXPECT_GT(port, taken);
    }
    // Puts the counter back so later tests in this program start from the bottom of the range.
    SetPortCounter(50000);
}

}  // namespace
