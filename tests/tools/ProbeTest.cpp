// zor-probe against the test video server: its report and the JPEG files it writes.
#include "common/JpegDecompressor.h"
#include "tests/support/TestPaths.h"
#include "tools/probe/Probe.h"
#include "tools/testserver/TestPictures.h"
#include "tests/support/ManualClock.h"
#include "tools/testserver/TestVideoServer.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Rewinds first, because the probe has just written its report and left the position at the end;
// then reads in chunks until fread returns 0.
std::string ReadAll(std::FILE* file) {
    std::rewind(file);
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    return text;
}

// A missing or unreadable file gives an empty vector, which the tests treat as "not written".
std::vector<std::uint8_t> ReadFile(const boost::filesystem::path& path) {
    std::ifstream file(path.string(), std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

struct Probe {
    int result = -1;
    std::string output;
};

// Builds argv with the program name first, as a main would see it; the char pointers point into
// args, which outlives the call. The report goes to an anonymous temporary file that is read back
// before fclose, since closing deletes it.
Probe RunProbe(std::vector<std::string> args) {
    args.insert(args.begin(), "zor-probe");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    std::FILE* report = std::tmpfile();
    Probe probe;
    probe.result = RunZorProbe(static_cast<int>(argv.size()), argv.data(), report);
    probe.output = ReadAll(report);
    std::fclose(report);
    return probe;
}

// The wait goes in as the option's own text, "10" seconds by default, so a test can pass any
// value.
Probe RunProbe(std::uint16_t port, const boost::filesystem::path& out, const char* wait = "10") {
    return RunProbe({"--host", "127.0.0.1", "--port", std::to_string(port), "--out", out.string(), "--wait", wait});
}

// A path not yet created, with each % replaced by a random hex digit; the destructor removes
// whatever the probe made below it.
struct TempOut {
    boost::filesystem::path path =
        boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("zor-probe-%%%%%%%%");
    ~TempOut() { boost::filesystem::remove_all(path); }
};

// The summed difference of two RGB pictures.
long Distance(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    long sum = 0;
    for (std::size_t k = 0; k < a.size() && k < b.size(); ++k) sum += std::abs(int(a[k]) - int(b[k]));
    return sum;
}

// kStart is in days, as the clock's SetUtc takes it; a frame lasts 0.2 seconds of that clock.
constexpr double kStart = 46000.5;
constexpr double kFrameSeconds = 0.2;

}  // namespace

TEST(ZorProbe, ReportsTheCamerasAndSavesTheirPictures) {
    testsupport::ManualClock clock{kStart};
    testserver::ServerOptions options;
    options.password = "пароль";  // CP1251 on the wire, UTF-8 in the environment
    options.firstCamera = 8;
    // The report numbers cameras one above firstCamera: 8 with 4 cameras gives 9..12, and
    // MakePicture below takes camera - 1.
    options.cameraCount = 4;
    options.fixturesFolder = testsupport::FixturesFolder();
    options.frameSeconds = kFrameSeconds;
    options.clock = &clock;
    testserver::TestVideoServer server(options);
    ASSERT_TRUE(server.Start());
    struct Size {
        testserver::PictureKind kind;
        int width, height;
        bool grey;
    };
    const Size sizes[] = {{testserver::PictureKind::Jpeg, 640, 480, false},
                          {testserver::PictureKind::Jpeg, 352, 288, true},
                          {testserver::PictureKind::Jpeg, 320, 240, false},
                          {testserver::PictureKind::JpegWithUpdate, 320, 240, false}};
    // Gives each of the four cameras its own picture kind, size and greyness; only the last one
    // sends a base picture followed by block updates.
    server.GetScenario().Change([&](testserver::ScenarioState& s) {
        for (std::size_t k = 0; k < 4; ++k) {
            s.profiles[k].kind = sizes[k].kind;
            s.profiles[k].width = sizes[k].width;
            s.profiles[k].height = sizes[k].height;
            s.profiles[k].grey = sizes[k].grey;
        }
        return 0;
    });
    // Step 2 of a group of block updates: the base comes with blocks that move the box.
    clock.SetUtc(kStart + 2.5 * kFrameSeconds / 86400.0);
    TempOut out;
    // Below the folder the test removes: the probe makes every folder on the way.
    const boost::filesystem::path made = out.path / "made/by/the/probe";

    ::setenv("ZOR_PASSWORD", u8"пароль", 1);
    // The password reaches the probe only through the environment, set just for this run.
    const Probe probe = RunProbe(server.Port(), made);
    ::unsetenv("ZOR_PASSWORD");
    SCOPED_TRACE(probe.output);
    EXPECT_EQ(probe.result, 0);
    EXPECT_NE(probe.output.find("state 3 cameras 9..12 (4)"), std::string::npos);
    // The report must never echo the password.
    EXPECT_EQ(probe.output.find(u8"пароль"), std::string::npos);
    JpegDecompressor decompressor;
    for (int k = 0; k < 4; ++k) {
        const int camera = 9 + k;
        SCOPED_TRACE(camera);
        // The names are CP1251 on the wire and UTF-8 in the report.
        EXPECT_NE(probe.output.find("camera " + std::to_string(camera) + u8" \"Камера " + std::to_string(camera) +
                                    "\" present 1 status 1"),
                  std::string::npos);
        const auto jpeg = ReadFile(made / ("camera-" + std::to_string(camera) + ".jpg"));
        ASSERT_FALSE(jpeg.empty());
        int width = 0, height = 0;
        bool colour = false;
        // Reads the header alone; colour must be false exactly for the grey camera.
        ASSERT_EQ(decompressor.ReadHeaderIsColor(jpeg.data(), static_cast<int>(jpeg.size()), &width, &height, &colour), 0);
        EXPECT_EQ(width, sizes[k].width);
        EXPECT_EQ(height, sizes[k].height);
        EXPECT_EQ(colour, !sizes[k].grey);
        // The picture comparison runs only for the camera that sends updates.
        if (sizes[k].kind != testserver::PictureKind::JpegWithUpdate) continue;
        // The saved picture shows the update: it is the step's picture, not the group's base.
        std::vector<std::uint8_t> rgb(std::size_t(width) * height * 3);
        // Decodes with a handle of its own into tightly packed RGB (pitch 0), the layout
        // MakePicture's output is compared in.
        tjhandle handle = tjInitDecompress();
        ASSERT_EQ(tjDecompress2(handle, jpeg.data(), jpeg.size(), rgb.data(), width, 0, height, TJPF_RGB, 0), 0);
        tjDestroy(handle);
        // Step 2 matches the clock set 2.5 frames (0.5 seconds) after the start; step 0 is the
        // group's base.
        const auto base = testserver::MakePicture(camera - 1, 0, 0, width, height, false);
        const auto updated = testserver::MakePicture(camera - 1, 0, 2, width, height, false);
        ASSERT_NE(base, updated);
        // The saved picture must be less than half as far from step 2 as from the base: a distance
        // of 1000 passes only if the base is more than 2000 away.
        EXPECT_LT(Distance(rgb, updated) * 2, Distance(rgb, base));
    }
    // The probe also saves a picture for the archive in the same folder.
    EXPECT_FALSE(ReadFile(made / "archive.jpg").empty());
}

TEST(ZorProbe, SaysWhyItFails) {
    // Nothing listens on a port that was just free.
    std::uint16_t closedPort = 0;
    {
        // The server ends with this block, so its port is free again when the probe connects.
        testserver::TestVideoServer server(testserver::ServerOptions{});
        ASSERT_TRUE(server.Start());
        closedPort = server.Port();
    }
    testserver::ServerOptions options;
    options.password = "right";
    testserver::TestVideoServer server(options);
    ASSERT_TRUE(server.Start());
    TempOut out;
    boost::filesystem::create_directories(out.path);
    // A plain file where the probe needs to create a folder.
    const std::string aFile = (out.path / "a-file").string();
    std::FILE* file = std::fopen(aFile.c_str(), "w");
    std::fclose(file);

    ::setenv("ZOR_PASSWORD", "wrong", 1);
    // result is the expected exit status: 1 for a failure while running, 2 for bad arguments. An
    // empty says matches any output, so argument errors are checked by status alone.
    struct Case {
        const char* name;
        std::function<Probe()> run;
        int result;
        const char* says;
    };
    // A wait of 1 keeps the failing cases short; the wrong password is set for all of them.
    const Case cases[] = {
        {"a closed port", [&] { return RunProbe(closedPort, out.path, "1"); }, 1, "zor-probe: connection refused\n"},
        {"a wrong password", [&] { return RunProbe(server.Port(), out.path, "1"); }, 1, "zor-probe: login refused"},
        {"an out folder that is a file", [&] { return RunProbe(server.Port(), aFile, "1"); }, 1,
         "zor-probe: cannot create the folder"},
        {"a port with letters", [&] { return RunProbe({"--host", "h", "--port", "80x", "--out", "o"}); }, 2, ""},
        {"a wait of 0", [&] { return RunProbe({"--host", "h", "--port", "80", "--out", "o", "--wait", "0"}); }, 2, ""},
        {"no value", [] { return RunProbe({"--host"}); }, 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Probe probe = c.run();
        EXPECT_EQ(probe.result, c.result);
        // The printed report shows what the probe said when the expected message is missing.
        EXPECT_NE(probe.output.find(c.says), std::string::npos) << probe.output;
    }
    ::unsetenv("ZOR_PASSWORD");
}
