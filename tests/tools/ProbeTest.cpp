// zor-probe against the test video server: its report and the JPEG files it writes.
#include "common/JpegDecompressor.h"
#include "tools/probe/Probe.h"
#include "tools/testserver/TestVideoServer.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string ReadAll(std::FILE* file) {
    std::rewind(file);
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    return text;
}

std::vector<std::uint8_t> ReadFile(const boost::filesystem::path& path) {
    std::ifstream file(path.string(), std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

struct Probe {
    int result = -1;
    std::string output;
};

Probe RunProbe(std::uint16_t port, const boost::filesystem::path& out) {
    const std::string portText = std::to_string(port);
    const std::string outText = out.string();
    std::vector<std::string> args = {"zor-probe", "--host", "127.0.0.1", "--port", portText, "--out", outText};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    std::FILE* report = std::tmpfile();
    Probe probe;
    probe.result = RunZorProbe(static_cast<int>(argv.size()), argv.data(), report);
    probe.output = ReadAll(report);
    std::fclose(report);
    return probe;
}

}  // namespace

TEST(ZorProbe, ReportsTheCamerasAndSavesTheirPictures) {
    testserver::ServerOptions options;
    options.password = "probe-pw";
    options.firstCamera = 8;
    options.cameraCount = 3;
    options.fixturesFolder = VANTREL_FIXTURES;
    testserver::TestVideoServer server(options);
    ASSERT_TRUE(server.Start());
    struct Size {
        int width, height;
        bool grey;
    };
    const Size sizes[] = {{640, 480, false}, {352, 288, true}, {320, 240, false}};
    server.GetScenario().Change([&](testserver::ScenarioState& s) {
        for (std::size_t k = 0; k < 3; ++k) {
            s.profiles[k].kind = testserver::PictureKind::Jpeg;
            s.profiles[k].width = sizes[k].width;
            s.profiles[k].height = sizes[k].height;
            s.profiles[k].grey = sizes[k].grey;
        }
        return 0;
    });
    const auto out = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("zor-probe-%%%%%%%%");
    boost::filesystem::create_directories(out);

    ::setenv("ZOR_PASSWORD", "probe-pw", 1);
    const Probe probe = RunProbe(server.Port(), out);
    ::unsetenv("ZOR_PASSWORD");
    SCOPED_TRACE(probe.output);
    EXPECT_EQ(probe.result, 0);
    EXPECT_NE(probe.output.find("state 3 cameras 9..11 (3)"), std::string::npos);
    EXPECT_EQ(probe.output.find("probe-pw"), std::string::npos);
    JpegDecompressor decompressor;
    for (int k = 0; k < 3; ++k) {
        const int camera = 9 + k;
        SCOPED_TRACE(camera);
        // The names are CP1251 on the wire and UTF-8 in the report.
        EXPECT_NE(probe.output.find("camera " + std::to_string(camera) + u8" \"Камера " + std::to_string(camera) +
                                    "\" present 1 status 1"),
                  std::string::npos);
        const auto jpeg = ReadFile(out / ("camera-" + std::to_string(camera) + ".jpg"));
        ASSERT_FALSE(jpeg.empty());
        int width = 0, height = 0;
        bool colour = false;
        ASSERT_EQ(decompressor.ReadHeaderIsColor(jpeg.data(), static_cast<int>(jpeg.size()), &width, &height, &colour), 0);
        EXPECT_EQ(width, sizes[k].width);
        EXPECT_EQ(height, sizes[k].height);
        EXPECT_EQ(colour, !sizes[k].grey);
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
        EXPECT_EQ(decompressor.DecompressToYuyv(jpeg.data(), static_cast<int>(jpeg.size()), pixels.data(),
                                                static_cast<unsigned>(pixels.size())),
                  0);
    }
    EXPECT_FALSE(ReadFile(out / "archive.jpg").empty());
    boost::filesystem::remove_all(out);
}

TEST(ZorProbe, FailsWithoutAServerOrWithoutArguments) {
    const auto out = boost::filesystem::temp_directory_path();
    // Nothing listens on a port that was just free.
    std::uint16_t port = 0;
    {
        testserver::ServerOptions options;
        testserver::TestVideoServer server(options);
        ASSERT_TRUE(server.Start());
        port = server.Port();
    }
    std::vector<std::string> args = {"zor-probe", "--host", "127.0.0.1", "--port", std::to_string(port),
                                     "--out", out.string(), "--wait", "1"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    std::FILE* report = std::tmpfile();
    EXPECT_EQ(RunZorProbe(static_cast<int>(argv.size()), argv.data(), report), 1);
    std::fclose(report);
    char* bad[] = {const_cast<char*>("zor-probe"), const_cast<char*>("--host")};
    EXPECT_EQ(RunZorProbe(2, bad, stdout), 2);
}
