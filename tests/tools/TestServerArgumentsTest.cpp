// zor-testserver's command line and folders: each refusal names what is wrong.
#include "tests/support/TempFolder.h"
#include "tests/support/TestPaths.h"
#include "tools/testserver/JpegEncoder.h"
#include "tools/testserver/ServerArguments.h"
#include "tools/testserver/TestPictures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testserver::ServerOptions;

// Parse takes the arguments by value so that each string's data() yields the writable char* that
// argv wants; the pointers stay valid for the whole call because the copy outlives it. The program
// name goes in front as argv[0]. A fresh ProgramSwitches is filled and then copied into kept, so a
// reused kept object never keeps values from an earlier parse. The returned reason is empty when
// the arguments are accepted.
std::string Parse(std::vector<std::string> args, ServerOptions& options, testserver::ProgramSwitches* kept = nullptr) {
    args.insert(args.begin(), "zor-testserver");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    testserver::ProgramSwitches switches;
    const std::string reason =
        testserver::ParseServerArguments(static_cast<int>(argv.size()), argv.data(), options, switches);
    if (kept) *kept = switches;
    return reason;
}

// Each case's reason must match the parser's text exactly, so changing a message means changing
// this table. The cases sit on the range edges: 600000 and 10000000 are accepted in the next test,
// while -1, 0.3, 0, 10000001, 5k, 65536 and 60x are refused.
TEST(TestServerArguments, EachBadArgumentIsNamedWithWhatItTakes) {
    struct Case {
        std::vector<std::string> args;
        const char* reason;  // empty: accepted
    };
    // The first two cases sit on the camera limit: --first 1920 with 128 cameras ends at 2048, and
    // --first 2047 with one camera ends at 2048, so both are accepted. --first 2000 with 49
    // cameras ends at 2049 and is refused.
    const Case cases[] = {
        {{"--port", "6000", "--cameras", "128", "--first", "1920", "pictures"}, ""},
        {{"--first", "2047", "--cameras", "1"}, ""},
        {{"--jpeg", "--frame-seconds", "0.5", "--stall-live", "report"}, ""},
        {{"--reply-delay-ms", "300", "--silent"}, ""},
        {{"--reply-delay-ms", "-1"}, "--reply-delay-ms wants milliseconds 0..600000, not \"-1\""},
        {{"--reply-delay-ms", "0.3"}, "--reply-delay-ms wants milliseconds 0..600000, not \"0.3\""},
        {{"--reply-delay-ms"}, "--reply-delay-ms wants a value"},
        {{"--trickle-bytes-per-second", "1"}, ""},
        {{"--trickle-bytes-per-second", "0"}, "--trickle-bytes-per-second wants bytes a second 1..10000000, not \"0\""},
        {{"--trickle-bytes-per-second", "10000001"},
         "--trickle-bytes-per-second wants bytes a second 1..10000000, not \"10000001\""},
        {{"--trickle-bytes-per-second", "5k"}, "--trickle-bytes-per-second wants bytes a second 1..10000000, not \"5k\""},
        {{"--trickle-bytes-per-second"}, "--trickle-bytes-per-second wants a value"},
        {{"--frame-seconds", "0"}, "--frame-seconds wants seconds 0.001..1e9, not \"0\""},
        {{"--stall-live"}, "--stall-live wants a value"},
        {{"--port", "65536"}, "--port wants a port 0..65535, not \"65536\""},
        {{"--port", "60x"}, "--port wants a port 0..65535, not \"60x\""},
        {{"--cameras", "0"}, "--cameras wants a camera count 1..128, not \"0\""},
        {{"--first", "-1"}, "--first wants a camera index 0..2047, not \"-1\""},
        {{"--first", "2000", "--cameras", "49"}, "--first 2000 with --cameras 49 goes past camera 2048"},
        {{"--fixtures"}, "--fixtures wants a value"},
        {{"--camera", "4"}, "unknown argument --camera"},
        {{"one", "two"}, "one picture folder only, not also \"two\""},
    };
    // The first argument names the failing case. Each case gets fresh options so an earlier parse
    // cannot change a later one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        ServerOptions options;
        EXPECT_EQ(Parse(c.args, options), c.reason);
    }
}

// Both ranges are accepted at their upper ends (600000 ms, 10000000 bytes a second), and each
// switch must land in its own field.
TEST(TestServerArguments, SwitchesReachTheProgram) {
    ServerOptions options;
    testserver::ProgramSwitches switches;
    ASSERT_EQ(Parse({"--jpeg", "--reply-delay-ms", "600000", "--silent", "--stall-live", "report",
                     "--trickle-bytes-per-second", "10000000"},
                    options, &switches),
              "");
    EXPECT_EQ(options.trickleBytesPerSecond, 10000000);
    EXPECT_TRUE(switches.jpegOnly);
    EXPECT_EQ(switches.replyDelayMs, 600000);
    EXPECT_TRUE(switches.silent);
    EXPECT_EQ(switches.stallReport, "report");
    // A second parse with no arguments into the same switches shows the defaults, delay 0 and not
    // silent, because Parse overwrites kept with a fresh object.
    ASSERT_EQ(Parse({}, options, &switches), "");
    EXPECT_EQ(switches.replyDelayMs, 0);
    EXPECT_FALSE(switches.silent);
}

// "pictures" always holds a text file named like a JPEG, and "empty" holds nothing, so each case's
// outcome depends only on whether good.jpg is written.
TEST(TestServerArguments, FoldersWithoutUsablePicturesAreRefused) {
    testsupport::TempFolder folder;
    const std::string empty = folder.File("empty");
    const std::string pictures = folder.File("pictures");
    std::filesystem::create_directory(empty);
    std::filesystem::create_directory(pictures);
    testsupport::WriteBytes(pictures + "/not-a-picture.jpg", "text");
    testserver::JpegEncoder encoder;
    // A real 64x48 colour JPEG from the server's own encoder serves as the usable picture.
    const auto jpeg = encoder.Encode(testserver::MakePicture(0, 0, 0, 64, 48, false), 64, 48, false);
    struct Case {
        std::string jpegFolder, fixtures;
        bool usable;
        const char* reason;
    };
    // An empty jpegFolder is accepted as long as the fixtures folder is usable. The fourth case
    // leaves pictures holding only the text file, so it must be refused as having no usable JPEG.
    const Case cases[] = {
        {"", testsupport::FixturesFolder(), true, ""},
        {pictures, testsupport::FixturesFolder(), true, ""},
        {folder.File("missing"), testsupport::FixturesFolder(), false, "does not exist"},
        {pictures, testsupport::FixturesFolder(), false, "holds no usable JPEG"},
        {"", folder.File("missing"), false, "the fixtures folder"},
        {"", empty, false, "holds no coded video"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.jpegFolder + " " + c.fixtures);
        // good.jpg is removed before every case so a file written for an earlier case cannot make
        // a later one pass.
        std::filesystem::remove(pictures + "/good.jpg");
        if (c.usable) testsupport::WriteBytes(pictures + "/good.jpg", std::string(jpeg.begin(), jpeg.end()));
        ServerOptions options;
        options.jpegFolder = c.jpegFolder;
        options.fixturesFolder = c.fixtures;
        const std::string reason = testserver::CheckServerFolders(options);
        // For a refusal only a substring is checked, so the rest of the wording may change.
        // Printing the reason on failure shows what was actually said.
        if (*c.reason == 0) {
            EXPECT_EQ(reason, "");
        } else {
            EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        }
    }
}

}  // namespace
