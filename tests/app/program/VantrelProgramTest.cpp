#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/ChildWait.h"
#include "tests/support/FreePorts.h"
#include "tests/support/HttpFetch.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The refusal as the program writes it to standard error, in UTF-8.
const char* const kRefused = u8"Запрещен повторный запуск программы из этого каталога.";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A program started with its output in files; stopped with the test.
class Started {
public:
    Started(const std::string& folder, const std::string& command, const std::string& tag = "") {
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(folder.c_str()) != 0) _exit(127);
            const std::string line = "exec " + command + " >out" + tag + ".txt 2>err" + tag + ".txt";
            execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Started() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    int Pid() const { return pid_; }
    int End(int signal, std::chrono::milliseconds timeout = 20s) {
        kill(pid_, signal);
        return Wait(timeout);
    }
    int Wait(std::chrono::milliseconds timeout) {
        ended_ = true;
        return testsupport::WaitForChildEnd(pid_, timeout);
    }

private:
    int pid_ = -1;
    bool ended_ = false;
};

// Polls until `done` holds or the deadline passes.
template <class F>
bool Eventually(F done, std::chrono::milliseconds timeout = 20s) {
    const auto end = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);  // a poll step
    }
    return true;
}

// A program folder of its own: the program and its ffmpeg folder, and a settings.txt.
std::string ProgramFolder(const testsupport::TempFolder& root, const std::string& name, const std::string& settings) {
    const std::string folder = root.File(name);
    fs::create_directories(folder);
    fs::copy_file(std::string(VANTREL_PROGRAM_DIR) + "/vantrel", folder + "/vantrel");
    fs::copy(std::string(VANTREL_PROGRAM_DIR) + "/ffmpeg", folder + "/ffmpeg", fs::copy_options::recursive);
    std::ofstream(folder + "/settings.txt") << settings;
    return folder;
}

std::string ClientPortSettings(int port) { return "[QELSettings]\nPort=" + std::to_string(port) + "\n"; }

TEST(VantrelProgram, OneInstancePerFolderAndStopSignalsCloseTheWindow) {
    testsupport::TempFolder root;
    const int port = testsupport::FindFreePortRun(5);
    const std::string folder = ProgramFolder(root, "a", ClientPortSettings(port));
    Started first(folder, "./vantrel");
    ASSERT_TRUE(Eventually([&] { return testsupport::CanConnect(static_cast<std::uint16_t>(port)); }));

    Started second(folder, "./vantrel", "2");
    ASSERT_TRUE(Eventually([&] { return ReadFile(folder + "/err2.txt").find(kRefused) != std::string::npos; }));
    // The refused start waits on its box; a stop signal ends it.
    EXPECT_TRUE(testsupport::ExitedWith(second.End(SIGTERM), 0));
    EXPECT_TRUE(testsupport::CanConnect(static_cast<std::uint16_t>(port)));

    const int otherPort = testsupport::FindFreePortRun(5);
    const std::string other = ProgramFolder(root, "b", ClientPortSettings(otherPort));
    Started beside(other, "./vantrel");
    EXPECT_TRUE(Eventually([&] { return testsupport::CanConnect(static_cast<std::uint16_t>(otherPort)); }));
    EXPECT_TRUE(testsupport::ExitedWith(beside.End(SIGINT), 0));

    EXPECT_TRUE(testsupport::ExitedWith(first.End(SIGTERM), 0));
    const std::string settings = ReadFile(folder + "/settings.txt");
    EXPECT_NE(settings.find("[Window]"), std::string::npos);
    EXPECT_NE(settings.find("Autoscroll=1"), std::string::npos);
}

TEST(VantrelProgram, StartAcceptedAfterTheFirstWasKilled) {
    testsupport::TempFolder root;
    const int port = testsupport::FindFreePortRun(5);
    const std::string folder = ProgramFolder(root, "a", ClientPortSettings(port));
    Started first(folder, "./vantrel");
    ASSERT_TRUE(Eventually([&] { return testsupport::CanConnect(static_cast<std::uint16_t>(port)); }));
    first.End(SIGKILL);
    ASSERT_TRUE(Eventually([&] { return !testsupport::CanConnect(static_cast<std::uint16_t>(port)); }));
    Started again(folder, "./vantrel");
    EXPECT_TRUE(Eventually([&] { return testsupport::CanConnect(static_cast<std::uint16_t>(port)); }));
    EXPECT_EQ(ReadFile(folder + "/err.txt").find(kRefused), std::string::npos);
    EXPECT_TRUE(testsupport::ExitedWith(again.End(SIGTERM), 0));
}

// Off for now: with the whole test suite running side by side, the program sometimes serves no
// thumbnail within 30 s (seen once in a cold CI run); alone it passes. Open with the program tests.
TEST(VantrelProgram, DISABLED_ServesAThumbnailOfATestServerCamera) {
    testsupport::TempFolder root;
    const std::string serverFolder = root.File("server");
    fs::create_directories(serverFolder);
    Started server(serverFolder, std::string(VANTREL_PROGRAM_DIR) + "/zor-testserver --port 0");
    std::smatch match;
    std::string line;
    ASSERT_TRUE(Eventually([&] {
        line = ReadFile(serverFolder + "/out.txt");
        return std::regex_search(line, match, std::regex("port ([0-9]+)"));
    }));
    const std::string serverPort = match[1];
    const int port = testsupport::FindFreePortRun(5);
    const std::string folder = ProgramFolder(root, "a",
        ClientPortSettings(port) + "[Server0]\nHost=127.0.0.1\nUserName=\nTraffic=524288\nPort=" + serverPort +
        "\n[CameraMappings2]\nFirst=1\nCams=1 2 3 4\n[QELUserSettings]\nCheckPasswords=1\n"
        "[QELUser0]\nPassword=demo1234\nAllowedAllCameras=1\nAllowedArchive=1\nAllowedTele=1\nAllowedState=1\n"
        "AllowedOther=1\n");
    Started vantrel(folder, "./vantrel");
    ASSERT_TRUE(Eventually([&] { return testsupport::CanConnect(static_cast<std::uint16_t>(port)); }));
    const auto get = [&](const std::string& path) {
        return testsupport::Fetch(static_cast<std::uint16_t>(port),
                                  "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 5s);
    };
    std::string id;
    ASSERT_TRUE(Eventually([&] {
        std::smatch found;
        const std::string answer = get("/api/v1/session?password=demo1234");
        if (!std::regex_search(answer, found, std::regex("\"id\" *: *\"([0-9]+)\""))) return false;
        id = found[1];
        return true;
    }));
    std::string picture;
    EXPECT_TRUE(Eventually([&] {
        picture = testsupport::BodyOf(get("/api/v1/session/" + id + "/cameras/1/thumbnail/1"));
        return picture.size() > 2 && static_cast<unsigned char>(picture[0]) == 0xFF &&
               static_cast<unsigned char>(picture[1]) == 0xD8;
    }, 30s));
    EXPECT_TRUE(testsupport::ExitedWith(vantrel.End(SIGTERM), 0));
}

}  // namespace
