#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include "common/Regex.h"
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "serverlink/protocol/PacketHeader.h"
#include "tests/ui/wx/XWindowFinder.h"
#include "tests/support/ChildWait.h"
#include "tests/support/FileText.h"
#include "tests/support/FreePorts.h"
#include "tests/support/HttpFetch.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/OpenFileLimit.h"
#include "tests/support/SilentServers.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitScale.h"

namespace {

using testsupport::ReadFile;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The refusal as the program writes it to standard error, and its box's title, in UTF-8.
const char* const kRefused = u8"Запрещен повторный запуск программы из этого каталога.";
const char* const kRefusedTitle = u8"Ошибка запуска программы";
constexpr int kClientPorts = 5;

// Polls until `done` holds or the deadline (times the wait scale) passes.
template <class F>
bool Eventually(F done, std::chrono::milliseconds timeout = 20s) {
    const auto end = Clock::now() + testsupport::Scaled(timeout);
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);  // a poll step
    }
    return true;
}

// The socket inodes among a process's descriptors.
std::set<unsigned long> SocketInodes(int pid) {
    std::set<unsigned long> inodes;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string target = fs::read_symlink(entry.path(), error).string();
        if (!error && target.rfind("socket:[", 0) == 0) inodes.insert(std::stoul(target.substr(8)));
    }
    return inodes;
}

// The inode of the socket listening on TCP `port` of IPv4, 0 when there is none.
unsigned long ListenerInode(int port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        const std::size_t colon = local.find(':');
        if (state == "0A" && colon != std::string::npos && std::stoi(local.substr(colon + 1), nullptr, 16) == port)
            return inode;
    }
    return 0;
}

enum class Ports { Ours, Taken, Waiting };

// Whether the program itself listens on its five client ports: a port that another program
// holds means its bind has failed, and a client would talk to that other program.
Ports ClientPorts(int pid, int first) {
    std::vector<unsigned long> listeners;
    for (int k = 0; k < kClientPorts; ++k) listeners.push_back(ListenerInode(first + k));
    // Read after the listeners: a socket made in between is then among the descriptors.
    const std::set<unsigned long> own = SocketInodes(pid);
    bool all = true;
    for (const unsigned long inode : listeners) {
        if (inode != 0 && own.count(inode) == 0) return Ports::Taken;
        all = all && inode != 0;
    }
    return all ? Ports::Ours : Ports::Waiting;
}

// A process and its start time, which tells it from a later process given the same id.
struct ProcessMark {
    int pid;
    std::string start;
};

// Fields 4 (the parent) and 22 (the start time) of /proc/<pid>/stat; false for a process
// that has gone or is a zombie.
bool ReadStat(int pid, int& parent, std::string& start) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t name = stat.rfind(')');
    if (name == std::string::npos) return false;
    std::istringstream fields(stat.substr(name + 2));
    std::string state, field;
    fields >> state >> parent;
    for (int k = 5; k <= 22; ++k) fields >> field;
    start = field;
    return state != "Z" && !start.empty();
}

std::vector<ProcessMark> DescendantsOf(int pid) {
    std::vector<std::pair<int, ProcessMark>> all;  // parent, process
    if (DIR* folder = opendir("/proc")) {
        while (const dirent* entry = readdir(folder)) {
            const int id = std::atoi(entry->d_name);
            int parent = 0;
            std::string start;
            if (id > 0 && ReadStat(id, parent, start)) all.push_back({parent, {id, start}});
        }
        closedir(folder);
    }
    std::vector<ProcessMark> found;
    std::set<int> parents{pid};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [parent, process] : all) {
            if (parents.count(parent) && !parents.count(process.pid)) {
                parents.insert(process.pid);
                found.push_back(process);
                grew = true;
            }
        }
    }
    return found;
}

bool StillRuns(const ProcessMark& process) {
    int parent = 0;
    std::string start;
    return ReadStat(process.pid, parent, start) && start == process.start;
}

// Field `name` of /proc/<pid>/status as a bit mask of signals (SigBlk, SigCgt...); 0 when the
// process has gone.
std::uint64_t SignalMask(int pid, const std::string& name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(name + ":", 0) == 0) return std::strtoull(line.c_str() + name.size() + 1, nullptr, 16);
    return 0;
}

std::uint64_t SignalBit(int signal) { return std::uint64_t{1} << (signal - 1); }

// The programs' instance locks, and whatever the toolkit keeps in the runtime folder, go to a
// folder of the test's own, removed with it, instead of staying in the user's folders.
class RuntimeFolder : public ::testing::Environment {
public:
    void SetUp() override {
        folder_ = std::make_unique<testsupport::TempFolder>();
        setenv("XDG_RUNTIME_DIR", folder_->Path().c_str(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_RUNTIME_DIR");
        folder_.reset();
    }

private:
    std::unique_ptr<testsupport::TempFolder> folder_;
};

::testing::Environment* const kRuntimeFolder = ::testing::AddGlobalTestEnvironment(new RuntimeFolder);

// A program started with its output in files; killed with the test unless it has ended.
class Started {
public:
    Started(const std::string& folder, const std::string& command, const std::string& tag = "") : folder_(folder) {
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(folder.c_str()) != 0) _exit(127);
            const std::string line = "exec " + command + " >out" + tag + ".txt 2>err" + tag + ".txt";
            execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        errPath_ = folder + "/err" + tag + ".txt";
    }
    ~Started() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;

    int Pid() const { return pid_; }
    std::string Errors() const { return ReadFile(errPath_); }
    int End(int signal, std::chrono::milliseconds timeout = 25s) {
        kill(pid_, signal);
        return Wait(timeout);
    }
    int Wait(std::chrono::milliseconds timeout) {
        ended_ = true;
        return testsupport::WaitForChildEnd(pid_, timeout);
    }

private:
    std::string folder_;
    std::string errPath_;
    int pid_ = -1;
    bool ended_ = false;
};

// A program folder of its own: the program and its ffmpeg folder, and a settings.txt.
std::string ProgramFolder(const testsupport::TempFolder& root, const std::string& name) {
    const std::string folder = root.File(name);
    fs::create_directories(folder);
    fs::copy_file(std::string(VANTREL_PROGRAM_DIR) + "/vantrel", folder + "/vantrel");
    fs::copy(std::string(VANTREL_PROGRAM_DIR) + "/ffmpeg", folder + "/ffmpeg", fs::copy_options::recursive);
    return folder;
}

// Vantrel serving from its folder on client ports of its own.
struct Serving {
    std::unique_ptr<Started> program;
    int port = 0;
    Clock::time_point started;  // just before the program was
};

// Starts Vantrel in `folder` with `settings` after its client port, and waits until it
// listens there itself; ports that another program took first give a new start on others.
Serving StartServing(const std::string& folder, const std::string& settings = "",
                     const std::string& command = "./vantrel") {
    Serving serving;
    for (int attempt = 0; attempt < 3; ++attempt) {
        serving.port = testsupport::FindFreePortRunBelowEphemeral(kClientPorts);
        std::ofstream(folder + "/settings.txt", std::ios::trunc)
            << "[QELSettings]\nPort=" << serving.port << "\n" << settings;
        serving.started = Clock::now();
        serving.program = std::make_unique<Started>(folder, command);
        Ports state = Ports::Waiting;
        Eventually([&] { return (state = ClientPorts(serving.program->Pid(), serving.port)) != Ports::Waiting; });
        if (state == Ports::Ours) return serving;
        serving.program->End(SIGTERM);
        serving.program.reset();
    }
    ADD_FAILURE() << "Vantrel did not listen on its client ports";
    return serving;
}

bool Answers(const Serving& serving) {
    return ClientPorts(serving.program->Pid(), serving.port) == Ports::Ours &&
           testsupport::CanConnect(static_cast<std::uint16_t>(serving.port));
}

bool HoldsWindowSection(const std::string& folder) {
    const std::string settings = ReadFile(folder + "/settings.txt");
    return settings.find("[Window]") != std::string::npos && settings.find("Autoscroll=1") != std::string::npos;
}

// A second start from a folder whose program runs: refused, it says so and waits on its box.
std::unique_ptr<Started> StartRefused(const std::string& folder) {
    auto second = std::make_unique<Started>(folder, "./vantrel", "2");
    int x = 0, y = 0;
    EXPECT_TRUE(Eventually([&] { return FindWindowOrigin(kRefusedTitle, x, y); })) << second->Errors();
    EXPECT_NE(second->Errors().find(kRefused), std::string::npos);
    return second;
}

TEST(VantrelProgram, ARefusedSecondStartShowsItsBoxAndEndsWhenAnsweredTheFirstServesOn) {
    testsupport::TempFolder root;
    const std::string folder = ProgramFolder(root, "a");
    Serving first = StartServing(folder);
    ASSERT_TRUE(first.program);

    std::unique_ptr<Started> second = StartRefused(folder);
    EXPECT_TRUE(CloseWindowByTitle(kRefusedTitle));
    EXPECT_TRUE(testsupport::ExitedWith(second->Wait(20s), 0));
    EXPECT_TRUE(Answers(first));

    // A copy in another folder is a program of its own.
    const std::string other = ProgramFolder(root, "b");
    Serving beside = StartServing(other);
    ASSERT_TRUE(beside.program);
    EXPECT_EQ(beside.program->Errors().find(kRefused), std::string::npos);
    EXPECT_TRUE(testsupport::ExitedWith(beside.program->End(SIGINT), 0));
    EXPECT_TRUE(HoldsWindowSection(other));

    EXPECT_TRUE(Answers(first));
    EXPECT_TRUE(testsupport::ExitedWith(first.program->End(SIGTERM), 0));
}

TEST(VantrelProgram, AStopSignalEndsARefusedStartWaitingOnItsBox) {
    testsupport::TempFolder root;
    const std::string folder = ProgramFolder(root, "a");
    Serving first = StartServing(folder);
    ASSERT_TRUE(first.program);
    std::unique_ptr<Started> second = StartRefused(folder);
    EXPECT_TRUE(testsupport::ExitedWith(second->End(SIGTERM), 0));
    EXPECT_TRUE(Answers(first));
    EXPECT_TRUE(testsupport::ExitedWith(first.program->End(SIGTERM), 0));
}

TEST(VantrelProgram, StartAcceptedAfterTheFirstWasKilled) {
    testsupport::TempFolder root;
    const std::string folder = ProgramFolder(root, "a");
    Serving first = StartServing(folder);
    ASSERT_TRUE(first.program);
    first.program->End(SIGKILL);
    Serving again = StartServing(folder);
    ASSERT_TRUE(again.program);
    EXPECT_EQ(again.program->Errors().find(kRefused), std::string::npos);
    EXPECT_TRUE(testsupport::ExitedWith(again.program->End(SIGTERM), 0));
}

// Thousands of clients come and go while the window shows them: a stop signal still ends the
// program in a few seconds.
TEST(VantrelProgram, AStopSignalEndsItSoonWhileThousandsOfClientsComeAndGo) {
    // The program, started after it, inherits the raised limit for its side of the connections.
    const testsupport::OpenFileLimit limit(4096);
    if (!limit.Reached()) GTEST_SKIP() << "needs 4096 descriptors; the hard limit is " << limit.HardLimit();
    testsupport::TempFolder root;
    const std::string folder = ProgramFolder(root, "a");
    Serving serving = StartServing(folder);
    ASSERT_TRUE(serving.program);
    const int pid = serving.program->Pid();
    std::vector<std::unique_ptr<testsupport::LoopbackClient>> clients;
    for (int k = 0; k < 5000; ++k) {
        // Four bytes, then nothing more.
        if (auto client = testsupport::ConnectAndSend(serving.port, "abcd")) clients.push_back(std::move(client));
        // Every other one leaves again at once.
        if (k % 2 == 1 && !clients.empty()) clients.pop_back();
    }
    EXPECT_GT(clients.size(), 2000u);
    // The program holds the clients that stayed.
    EXPECT_TRUE(Eventually([&] { return SocketInodes(pid).size() >= clients.size(); }, 60s));
    EXPECT_TRUE(testsupport::ExitedWith(serving.program->End(SIGTERM, 5s), 0)) << serving.program->Errors();
    EXPECT_TRUE(HoldsWindowSection(folder));
    clients.clear();
}

// The soft limit of open files in /proc/<pid>/limits, 0 when it cannot be read.
unsigned long SoftOpenFileLimit(int pid) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    while (std::getline(limits, line))
        if (line.rfind("Max open files", 0) == 0) return std::strtoul(line.c_str() + 26, nullptr, 10);
    return 0;
}

// The first half of a login request's header: the client has begun a request and says no more.
std::string HalfALoginHeader() {
    std::string header(zor::kHeaderSize / 2, '\0');
    const std::uint32_t magic = zor::kPacketMagic;
    const std::uint32_t length = zor::kHeaderSize;
    const std::uint16_t command = 1;  // login
    std::memcpy(&header[zor::header_layout::kMagic], &magic, sizeof magic);
    std::memcpy(&header[zor::header_layout::kTotalLength], &length, sizeof length);
    std::memcpy(&header[zor::header_layout::kCommand], &command, sizeof command);
    return header;
}

// The descriptors a process holds open; -1 once it has gone.
int OpenDescriptorsOf(int pid) {
    DIR* folder = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!folder) return -1;
    int count = 0;
    while (const dirent* entry = readdir(folder))
        if (entry->d_name[0] != '.') ++count;
    closedir(folder);
    return count;
}

bool WebLogin(int port) {
    try {
        testsupport::LoopbackClient web(port);
        const std::string answer = testsupport::Exchange(
            web, "GET /api/v1/session?password=demo1234 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 5s);
        return answer.find("\"id\"") != std::string::npos;
    } catch (const std::runtime_error&) {
        return false;
    }
}

const char* const kOneUser = "[QELUserSettings]\nCheckPasswords=1\n[QELUser0]\nPassword=demo1234\n";

// How many connections a flood of half-sent logins opens: more than a login's 1,024 descriptors.
constexpr int kHalfSentLogins = 1100;

// `count` connections over the five client ports from `port`, each with half a login header;
// a full backlog may turn one away.
std::vector<std::unique_ptr<testsupport::LoopbackClient>> HalfSentLogins(int port, int count = kHalfSentLogins) {
    std::vector<std::unique_ptr<testsupport::LoopbackClient>> clients;
    for (int k = 0; k < count; ++k)
        if (auto client = testsupport::ConnectAndSend(port + k % kClientPorts, HalfALoginHeader()))
            clients.push_back(std::move(client));
    return clients;
}

// One client opens 1,100 connections with half a login header each, to a program started with
// the soft limit of open files a login shell gives: the program raises it, closes each
// connection when its request's time has passed, and every web login then succeeds.
TEST(VantrelProgram, HalfSentPacketRequestsAreClosedInTimeAndWebLoginsSucceedAfter) {
    constexpr int kRequestMs = 2000;
    const testsupport::OpenFileLimit own(kHalfSentLogins + 200);
    if (!own.Reached()) GTEST_SKIP() << "the test holds more descriptors than its hard limit";
    testsupport::TempFolder root;
    const std::string folder = ProgramFolder(root, "a");
    Serving serving = StartServing(folder, kOneUser,
                                   "sh -c 'ulimit -S -n 1024 && VANTREL_TEST_FIRST_BYTES_MS=" +
                                       std::to_string(kRequestMs) + " exec ./vantrel'");
    ASSERT_TRUE(serving.program);
    EXPECT_EQ(SoftOpenFileLimit(serving.program->Pid()), own.HardLimit());

    std::vector<std::unique_ptr<testsupport::LoopbackClient>> clients = HalfSentLogins(serving.port);
    ASSERT_EQ(clients.size(), static_cast<std::size_t>(kHalfSentLogins));
    const auto deadline = Clock::now() + testsupport::Scaled(std::chrono::milliseconds(kRequestMs + 10000));
    for (std::size_t k = 0; k < clients.size(); ++k) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        clients[k]->ReadUntilClosed(std::max(left, std::chrono::milliseconds(1)) / testsupport::WaitScale());
        ASSERT_TRUE(clients[k]->Closed()) << k << " of " << clients.size() << " is still open";
    }
    clients.clear();
    // Closed by the program, not by its end.
    ASSERT_TRUE(Answers(serving)) << serving.program->Errors();
    for (int k = 0; k < 20; ++k) EXPECT_TRUE(WebLogin(serving.port + k % kClientPorts)) << k;
    EXPECT_TRUE(testsupport::ExitedWith(serving.program->End(SIGTERM), 0)) << serving.program->Errors();
}

// Where the soft limit cannot be raised (the hard one is 1,024 as well), a client that opens
// 1,100 connections with half a login header each and holds them open would take every
// descriptor, and the toolkit, which makes a pipe or an event descriptor now and then, ends the
// program when it cannot. The program keeps descriptors free for itself all the while, and
// once the connections have closed every web login succeeds.
TEST(VantrelProgram, AFloodOfHalfSentRequestsUnderAHardLimitLeavesItRunningAndWebLoginsSucceedAfter) {
    constexpr int kLimit = 1024;
    const testsupport::OpenFileLimit own(kHalfSentLogins + 200);
    if (!own.Reached()) GTEST_SKIP() << "the test holds more descriptors than its hard limit";
    testsupport::TempFolder root;
    const std::string folder = ProgramFolder(root, "a");
    // `ulimit -n` sets both limits before the program is executed; the requests' own deadline
    // (a minute) keeps the connections open for as long as the test holds them.
    Serving serving = StartServing(folder, kOneUser, "sh -c 'ulimit -n " + std::to_string(kLimit) + " && exec ./vantrel'");
    ASSERT_TRUE(serving.program);
    const int pid = serving.program->Pid();
    ASSERT_EQ(SoftOpenFileLimit(pid), static_cast<unsigned long>(kLimit));

    std::vector<std::unique_ptr<testsupport::LoopbackClient>> clients = HalfSentLogins(serving.port);
    ASSERT_GT(clients.size(), static_cast<std::size_t>(kLimit));
    // Held a while, with the window listing the clients it was told of.
    const auto held = Clock::now() + testsupport::Scaled(3s);
    int most = 0;
    while (Clock::now() < held) {
        const int open = OpenDescriptorsOf(pid);
        ASSERT_GE(open, 0) << "the program has ended: " << serving.program->Errors();
        most = std::max(most, open);
        std::this_thread::sleep_for(20ms);  // a poll step
    }
    EXPECT_LT(most, kLimit) << "descriptors the program held at most";
    clients.clear();

    ASSERT_TRUE(Eventually([&] { return WebLogin(serving.port); })) << serving.program->Errors();
    for (int k = 0; k < 20; ++k) EXPECT_TRUE(WebLogin(serving.port + k % kClientPorts)) << k;
    EXPECT_TRUE(testsupport::ExitedWith(serving.program->End(SIGTERM), 0)) << serving.program->Errors();
    EXPECT_TRUE(HoldsWindowSection(folder));
}

std::string Get(testsupport::LoopbackClient& web, const std::string& path, std::chrono::milliseconds wait = 5s) {
    return testsupport::Exchange(web, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", wait);
}

// The session of a web login with `password`; empty when there is none.
std::string Login(testsupport::LoopbackClient& client, const std::string& password = "demo1234") {
    std::smatch found;
    const std::string answer = Get(client, "/api/v1/session?password=" + password);
    return std::regex_search(answer, found, std::regex("\"id\" *: *\"([0-9]+)\"")) ? found[1].str() : "";
}

// A session of the user with `password` that has the cameras 1 to 4, once the program answers
// logins; empty when none came. The renumbering is in place before the client ports open, so
// the first session has them.
std::string OpenSession(testsupport::LoopbackClient& web, const std::string& password) {
    std::string session;
    if (!Eventually([&] { return !(session = Login(web, password)).empty(); })) return "";
    EXPECT_NE(Get(web, "/api/v1/session/" + session + "/cameras").find("[1,2,3,4]"), std::string::npos);
    return session;
}

// Asks for camera 1's HLS playlist until `running` holds; `player` keeps the last request open.
// The playlist is long-polled, so the request stays open while the stream's child runs; a
// stream that could not start gets an error, and a player asks again.
bool PlayUntil(int port, const std::string& session, std::unique_ptr<testsupport::LoopbackClient>& player,
               const std::function<bool()>& running, std::string& answer) {
    const auto ask = [&] {
        player = std::make_unique<testsupport::LoopbackClient>(port);
        return player->Send("GET /api/v1/session/" + session + "/cameras/1/live/m3u8mpeg4 HTTP/1.1\r\n"
                            "Host: 127.0.0.1\r\n\r\n");
    };
    if (!ask()) return false;
    return Eventually([&] {
        if (!(answer = player->Read(1, 0ms)).empty() || player->Closed()) ask();
        return running();
    }, 30s);
}

// Whether a stream's work folder (the program's "Vantrel_<n>" folder of "ZORCam_..." folders)
// is in `temp`.
bool HoldsStreamFolder(const std::string& temp) {
    std::error_code error;
    for (auto entry = fs::recursive_directory_iterator(temp, error); !error && entry != fs::recursive_directory_iterator();
         entry.increment(error)) {
        if (entry->path().filename().string().rfind("ZORCam_", 0) == 0) return true;
    }
    return false;
}

// A JPEG thumbnail of client camera 1 of the session, or empty.
std::string Thumbnail(testsupport::LoopbackClient& client, const std::string& session) {
    const std::string answer = Get(client, "/api/v1/session/" + session + "/cameras/1/thumbnail/1");
    const std::string picture = testsupport::BodyOf(answer);
    const bool jpeg = answer.rfind("HTTP/1.1 200", 0) == 0 && picture.size() > 2 &&
                      static_cast<unsigned char>(picture[0]) == 0xFF && static_cast<unsigned char>(picture[1]) == 0xD8;
    return jpeg ? picture : "";
}

// A test video server started in a folder of its own under `root`, with the arguments after
// its port; the port it listens on, or 0.
int StartTestServer(const testsupport::TempFolder& root, const std::string& name, const std::string& arguments,
                    std::unique_ptr<Started>& server) {
    const std::string serverFolder = root.File(name);
    fs::create_directories(serverFolder);
    server = std::make_unique<Started>(serverFolder,
                                       std::string(VANTREL_PROGRAM_DIR) + "/zor-testserver --port 0 " + arguments);
    std::smatch match;
    std::string line;
    const bool listens = Eventually([&] {
        line = ReadFile(serverFolder + "/out.txt");
        return std::regex_search(line, match, std::regex("port ([0-9]+)"));
    });
    EXPECT_TRUE(listens) << line;
    return listens ? std::stoi(match[1].str()) : 0;
}

// The [ServerN] sections of video servers on 127.0.0.1 at these ports, in this order, with the
// first four cameras of the first renumbered to client cameras 1 to 4 and one user who may
// see every camera.
std::string ServerSettings(const std::vector<int>& ports) {
    std::string text;
    for (std::size_t k = 0; k < ports.size(); ++k)
        text += "[Server" + std::to_string(k) + "]\nHost=127.0.0.1\nUserName=\nTraffic=524288\nPort=" +
                std::to_string(ports[k]) + "\n";
    return text +
           "[CameraMappings2]\nFirst=1\nCams=1 2 3 4\n[QELUserSettings]\nCheckPasswords=1\n"
           "[QELUser0]\nPassword=demo1234\nAllowedAllCameras=1\nAllowedArchive=1\nAllowedTele=1\nAllowedState=1\n"
           "AllowedOther=1\n";
}

// Vantrel beside a test video server, with one user who may see every camera.
class VantrelProgramWithServer : public ::testing::Test {
protected:
    void SetUp() override {
        const int serverPort = StartTestServer(root, "server", "", server);
        ASSERT_GT(serverPort, 0);
        folder = ProgramFolder(root, "a");
        vantrel = StartServing(folder, ServerSettings({serverPort}), command);
        ASSERT_TRUE(vantrel.program);
        web = std::make_unique<testsupport::LoopbackClient>(vantrel.port);
        session = OpenSession(*web, "demo1234");
        ASSERT_FALSE(session.empty());
    }

    std::string Get(const std::string& path, std::chrono::milliseconds wait = 5s) { return ::Get(*web, path, wait); }

    // How Vantrel is started in its folder.
    std::string command = "./vantrel";
    testsupport::TempFolder root;
    std::unique_ptr<Started> server;
    std::string folder;
    Serving vantrel;
    std::unique_ptr<testsupport::LoopbackClient> web;
    std::string session;
};

TEST_F(VantrelProgramWithServer, ServesAThumbnailOfATestServerCamera) {
    std::string last;
    // A camera is asked of the server for two seconds after each request: a client that
    // asks again at once keeps it coming.
    EXPECT_TRUE(Eventually([&] {
        last = Get("/api/v1/session/" + session + "/cameras/1/thumbnail/1");
        const std::string picture = testsupport::BodyOf(last);
        return picture.size() > 2 && static_cast<unsigned char>(picture[0]) == 0xFF &&
               static_cast<unsigned char>(picture[1]) == 0xD8;
    }, 30s)) << last.substr(0, 200);
    EXPECT_TRUE(testsupport::ExitedWith(vantrel.program->End(SIGTERM), 0));
}

TEST_F(VantrelProgramWithServer, SigtermWithALiveStreamEndsWithStatusZeroAndLeavesNoChild) {
    std::unique_ptr<testsupport::LoopbackClient> player;
    const int pid = vantrel.program->Pid();
    std::vector<ProcessMark> children;
    std::string answer;
    ASSERT_TRUE(PlayUntil(vantrel.port, session, player, [&] { return !(children = DescendantsOf(pid)).empty(); },
                          answer)) << answer;

    EXPECT_TRUE(testsupport::ExitedWith(vantrel.program->End(SIGTERM), 0)) << vantrel.program->Errors();
    EXPECT_TRUE(HoldsWindowSection(folder));
    for (const ProcessMark& child : children) {
        SCOPED_TRACE(child.pid);
        EXPECT_FALSE(StillRuns(child));
    }
}

// Vantrel beside a healthy test video server, in slot 0, and servers that answer late or not
// at all after it.
class VantrelProgramBesideSlowServers : public ::testing::Test {
protected:
    void SetUp() override {
        healthyPort = StartTestServer(root, "healthy", "", healthy);
        ASSERT_GT(healthyPort, 0);
        folder = ProgramFolder(root, "a");
    }
    // The time since the program was started.
    Clock::duration Since() const { return Clock::now() - vantrel.started; }

    testsupport::TempFolder root;
    std::unique_ptr<Started> healthy;
    int healthyPort = 0;
    std::string folder;
    Serving vantrel;
};

// A server that answers every request 0.3 s late and one that never answers, beside the
// healthy one: a web login made 0.5 s after the start, while the servers still connect, is
// used once a second for a minute, and sees the healthy cameras and their pictures move all
// along.
TEST_F(VantrelProgramBesideSlowServers, ALateAndASilentServerLeaveAnEarlyLoginTheHealthyCamerasLive) {
    std::unique_ptr<Started> late;
    const int latePort = StartTestServer(root, "late", "--reply-delay-ms 300", late);
    ASSERT_GT(latePort, 0);
    testsupport::SilentServers silent(1);
    vantrel = StartServing(folder, ServerSettings({healthyPort, latePort, silent.ports[0]}));
    ASSERT_TRUE(vantrel.program);
    testsupport::LoopbackClient web(vantrel.port);
    std::this_thread::sleep_until(vantrel.started + 500ms);  // the login's moment, not a condition
    std::string session;
    ASSERT_TRUE(Eventually([&] { return !(session = Login(web)).empty(); }));
    const double loggedIn = std::chrono::duration<double>(Since()).count();

    // Second k of the run: the camera list named the healthy cameras and the picture differed
    // from the one two seconds before.
    struct Second {
        bool cameras = false;
        std::string picture;
        Clock::time_point taken;  // a loaded machine can take longer than a second for one
    };
    std::vector<Second> seconds;
    for (int k = 0; k < 60; ++k) {
        std::this_thread::sleep_until(vantrel.started + std::chrono::seconds(k + 1));  // once a second
        Second now;
        now.cameras = Get(web, "/api/v1/session/" + session + "/cameras").find("[1,2,3,4]") != std::string::npos;
        now.picture = Thumbnail(web, session);
        now.taken = Clock::now();
        seconds.push_back(std::move(now));
    }
    int counted = 0, moved = 0, listed = 0;
    std::string stood;
    for (std::size_t k = 4; k < seconds.size(); ++k) {  // from 5 s on
        ++counted;
        listed += seconds[k].cameras;
        // Against the last picture taken at least two seconds before this one.
        std::size_t before = k - 2;
        while (before > 0 && seconds[k].taken - seconds[before].taken < 2s) --before;
        const bool fresh = !seconds[k].picture.empty() && seconds[k].picture != seconds[before].picture;
        moved += fresh;
        if (!fresh) stood += " " + std::to_string(k + 1);
    }
    EXPECT_EQ(listed, counted) << "the camera list lacked the healthy cameras in some seconds";
    EXPECT_GE(moved * 100, counted * 95) << moved << " of " << counted << " seconds had a new picture; not at"
                                         << stood << " s (login at " << loggedIn << " s)";
    EXPECT_TRUE(testsupport::ExitedWith(vantrel.program->End(SIGTERM), 0)) << vantrel.program->Errors();
}

// Ten silent servers in the slots after the healthy one: its camera has a picture within 10 s
// of the start, and SIGTERM 15 s after the start ends the program within 5 s, as it should.
TEST_F(VantrelProgramBesideSlowServers, TenSilentServersLeaveTheHealthyCameraLiveAndAStopEndsTheProgramSoon) {
    testsupport::SilentServers silent(10);
    std::vector<int> ports{healthyPort};
    ports.insert(ports.end(), silent.ports.begin(), silent.ports.end());
    vantrel = StartServing(folder, ServerSettings(ports));
    ASSERT_TRUE(vantrel.program);
    testsupport::LoopbackClient web(vantrel.port);
    std::string session;
    const auto pictured = [&] {
        if (session.empty()) session = Login(web);
        return !session.empty() && !Thumbnail(web, session).empty();
    };
    while (!pictured() && Since() < 10s) std::this_thread::sleep_for(100ms);  // a poll step
    EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(Since()).count(), 10000)
        << "ms without a picture of the healthy camera since the start";
    while (Since() < 15s) {
        pictured();  // a client that goes on asking
        std::this_thread::sleep_for(500ms);
    }
    const Clock::time_point signalled = Clock::now();
    const int status = vantrel.program->End(SIGTERM, 30s);
    EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled).count(), 5000)
        << "ms from SIGTERM to the program's end";
    EXPECT_TRUE(testsupport::ExitedWith(status, 0)) << vantrel.program->Errors();
    EXPECT_TRUE(HoldsWindowSection(folder));
}

// Once what a test started has ended, nothing of it may run on, hold a client port or stay in
// the temporary folder.
void ExpectNothingLeft(const std::vector<ProcessMark>& started, int port, const std::string& temp) {
    EXPECT_TRUE(Eventually([&] {
        for (const auto& process : started)
            if (StillRuns(process)) return false;
        return true;
    }));
    for (const auto& process : started)  // what a failed stop left, so that it ends with the test
        if (StillRuns(process)) kill(process.pid, SIGKILL);
    for (int k = 0; k < kClientPorts; ++k) EXPECT_EQ(ListenerInode(port + k), 0u) << port + k;
    EXPECT_TRUE(fs::is_empty(temp)) << fs::directory_iterator(temp)->path();
}

// The run script, started on a program folder of its own without a display: a stop signal to
// the script alone reaches the gateway, and when the script ends with the gateway's 0 nothing
// it started runs on, holds a client port or stays in the temporary folder.
class RunScript : public ::testing::TestWithParam<int> {};

// A program folder for the run script, a temporary folder beside it and free client ports.
struct ScriptRun {
    ScriptRun() {
        fs::create_directories(temp);
        std::ofstream(folder + "/settings.txt") << "[QELSettings]\nPort=" << port << "\n";
    }
    // `scripts/vantrel run` on that folder, without a display.
    std::string Command() const {
        return "env -u DISPLAY -u WAYLAND_DISPLAY VANTREL_NO_SETUP=1 BUILD_DIR=" + root.Path() + " TMPDIR=" + temp +
               " bash " VANTREL_SOURCE_DIR "/scripts/vantrel run";
    }

    testsupport::TempFolder root;
    const std::string folder = ProgramFolder(root, "bin");
    const std::string temp = root.File("tmp");
    const int port = testsupport::FindFreePortRunBelowEphemeral(kClientPorts);
};

TEST_P(RunScript, AStopSignalToTheScriptEndsTheGatewayAndLeavesNothing) {
    const ScriptRun run;
    const int port = run.port;
    Started script(run.root.Path(), run.Command());
    ASSERT_TRUE(Eventually([&] { return ListenerInode(port) != 0 && testsupport::CanConnect(port); }))
        << script.Errors();
    const std::vector<ProcessMark> started = DescendantsOf(script.Pid());
    EXPECT_FALSE(started.empty());
    EXPECT_TRUE(testsupport::ExitedWith(script.End(GetParam()), 0)) << script.Errors();
    ExpectNothingLeft(started, port, run.temp);
    EXPECT_NE(ReadFile(run.root.File("out.txt")).find("ports " + std::to_string(port) + ".." + std::to_string(port + 4)),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Signals, RunScript, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return std::string(info.param == SIGTERM ? "Term" : "Int"); });

// The processes that run the program file at `path`.
std::vector<int> ProcessesRunning(const std::string& path) {
    std::vector<int> found;
    if (DIR* folder = opendir("/proc")) {
        while (const dirent* entry = readdir(folder)) {
            const int id = std::atoi(entry->d_name);
            std::error_code error;
            if (id > 0 && fs::equivalent("/proc/" + std::to_string(id) + "/exe", path, error)) found.push_back(id);
        }
        closedir(folder);
    }
    return found;
}

// Spins until `done` holds or the deadline (times the wait scale) passes: the moments it
// looks for last a few milliseconds or less.
template <class F>
bool AsSoonAs(F done, std::chrono::milliseconds timeout = 20s) {
    const auto end = Clock::now() + testsupport::Scaled(timeout);
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

// A stop signal to the run script at the first moments of its start: as soon as it has set
// its trap, when the gateway may not have been started yet, or as soon as the gateway's
// program runs, before it can have blocked its stop signals. The script ends with 0; a
// gateway it started closes as on a stop; nothing runs on.
enum class StartMoment { TrapSet, ProgramRuns };

struct EarlyStop {
    StartMoment moment;
    int signal;
};

std::string EarlyStopName(const EarlyStop& stop) {
    return std::string(stop.moment == StartMoment::TrapSet ? "TrapSet_" : "ProgramRuns_") +
           (stop.signal == SIGTERM ? "Term" : stop.signal == SIGINT ? "Int" : "Hup");
}

void PrintTo(const EarlyStop& stop, std::ostream* out) { *out << EarlyStopName(stop); }

class RunScriptStoppedAsItStarts : public ::testing::TestWithParam<EarlyStop> {};

TEST_P(RunScriptStoppedAsItStarts, EndsWithZeroAndAGatewayItStartedClosesAsOnAStop) {
    const ScriptRun run;
    const std::string program = run.folder + "/vantrel";
    Started script(run.root.Path(), run.Command());
    const int pid = script.Pid();
    if (GetParam().moment == StartMoment::TrapSet) {
        const std::uint64_t trapped = SignalBit(SIGTERM) | SignalBit(SIGHUP);
        ASSERT_TRUE(AsSoonAs([&] { return (SignalMask(pid, "SigCgt") & trapped) == trapped; })) << script.Errors();
    } else {
        ASSERT_TRUE(AsSoonAs([&] { return !ProcessesRunning(program).empty(); })) << script.Errors();
    }
    kill(pid, GetParam().signal);
    const std::vector<ProcessMark> started = DescendantsOf(pid);
    EXPECT_TRUE(testsupport::ExitedWith(script.Wait(25s), 0)) << script.Errors();
    // Stopped before the start, the script has started nothing, and the settings file is as
    // the test wrote it.
    if (GetParam().moment == StartMoment::ProgramRuns || !started.empty()) {
        EXPECT_TRUE(HoldsWindowSection(run.folder));
    }
    const std::vector<int> left = ProcessesRunning(program);
    EXPECT_TRUE(left.empty());
    for (const int gateway : left) kill(gateway, SIGKILL);  // so that a failed stop ends with the test
    ExpectNothingLeft(started, run.port, run.temp);
}

INSTANTIATE_TEST_SUITE_P(Moments, RunScriptStoppedAsItStarts,
                         ::testing::Values(EarlyStop{StartMoment::TrapSet, SIGTERM},
                                           EarlyStop{StartMoment::TrapSet, SIGHUP},
                                           EarlyStop{StartMoment::ProgramRuns, SIGTERM},
                                           EarlyStop{StartMoment::ProgramRuns, SIGINT}),
                         [](const auto& info) { return EarlyStopName(info.param); });

// A command on a terminal of its own, as a newcomer starts the run script: it leads the
// terminal's foreground process group, and a Ctrl+C typed there goes to that whole group, every
// child the script started in it included; closing the terminal hangs that group up.
class OnTerminal {
public:
    OnTerminal(const std::string& folder, const std::string& command) {
        pid_ = forkpty(&terminal_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            if (chdir(folder.c_str()) != 0) _exit(127);
            execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (terminal_ >= 0) fcntl(terminal_, F_SETFL, fcntl(terminal_, F_GETFL) | O_NONBLOCK);
    }
    ~OnTerminal() {
        if (pid_ > 0 && !ended_) Kill();
        if (terminal_ >= 0) close(terminal_);
    }
    OnTerminal(const OnTerminal&) = delete;
    OnTerminal& operator=(const OnTerminal&) = delete;

    int Pid() const { return pid_; }
    // What the terminal has shown so far.
    const std::string& Shown() {
        Drain(0);
        return shown_;
    }
    void TypeCtrlC() {
        const char interrupt = 3;
        EXPECT_EQ(write(terminal_, &interrupt, 1), 1);
    }
    void Close() {
        close(terminal_);
        terminal_ = -1;
    }
    // The command's wait status once it has ended, -1 when it has not by the deadline; the
    // terminal is read meanwhile, so that its output never stops it.
    int Wait(std::chrono::milliseconds timeout) {
        ended_ = true;
        const auto deadline = Clock::now() + testsupport::Scaled(timeout);
        for (;;) {
            Drain(20);
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) return status;
            if (Clock::now() > deadline) {
                Kill();
                return -1;
            }
        }
    }

private:
    // What runs in a session of its own goes too.
    void Kill() {
        for (const ProcessMark& process : DescendantsOf(pid_)) kill(process.pid, SIGKILL);
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    void Drain(int waitMs) {
        if (terminal_ < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));  // a poll step
            return;
        }
        pollfd ready{terminal_, POLLIN, 0};
        if (poll(&ready, 1, waitMs) <= 0) return;
        char bytes[4096];
        ssize_t count;
        while ((count = read(terminal_, bytes, sizeof bytes)) > 0) shown_.append(bytes, static_cast<std::size_t>(count));
    }

    int terminal_ = -1;
    int pid_ = -1;
    bool ended_ = false;
    std::string shown_;
};

// Ctrl+C on the terminal the script runs on, without a display, or the terminal closed: it
// reaches the whole foreground process group, yet the gateway closes as on a stop, with its
// virtual display still there: the script ends with 0, [Window] is written and nothing is
// left. The demo runs a live stream meanwhile, whose folder must go too.
struct TerminalCase {
    std::string command;
    bool hangUp;
};

class RunScriptOnATerminal : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(RunScriptOnATerminal, EndsTheGatewayAsAStopAndLeavesNothing) {
    const bool demo = GetParam().command == "demo";
    testsupport::TempFolder root;
    const std::string bin = ProgramFolder(root, "bin");
    const std::string temp = root.File("tmp");
    fs::create_directories(temp);
    int port = testsupport::FindFreePortRunBelowEphemeral(kClientPorts);
    std::ofstream(bin + "/settings.txt") << "[QELSettings]\nPort=" << port << "\n";
    if (demo) fs::copy_file(std::string(VANTREL_PROGRAM_DIR) + "/zor-testserver", bin + "/zor-testserver");
    OnTerminal script(root.Path(), "env -u DISPLAY -u WAYLAND_DISPLAY VANTREL_NO_SETUP=1 BUILD_DIR=" + root.Path() +
                                       " TMPDIR=" + temp + " bash " VANTREL_SOURCE_DIR "/scripts/vantrel " + GetParam().command);
    std::smatch shown;
    ASSERT_TRUE(Eventually([&] {
        return std::regex_search(script.Shown(), shown, std::regex("clients on TCP ports ([0-9]+)\\.\\."));
    })) << script.Shown();
    port = std::stoi(shown[1]);
    ASSERT_TRUE(Eventually([&] { return ListenerInode(port) != 0 && testsupport::CanConnect(port); }))
        << script.Shown();
    std::unique_ptr<testsupport::LoopbackClient> web, player;
    if (demo) {
        ASSERT_TRUE(std::regex_search(script.Shown(), shown, std::regex("user password ([a-z0-9]+)"))) << script.Shown();
        web = std::make_unique<testsupport::LoopbackClient>(port);
        const std::string session = OpenSession(*web, shown[1]);
        ASSERT_FALSE(session.empty());
        std::string answer;
        ASSERT_TRUE(PlayUntil(port, session, player, [&] { return HoldsStreamFolder(temp); }, answer)) << answer;
    }
    const std::vector<ProcessMark> started = DescendantsOf(script.Pid());
    EXPECT_FALSE(started.empty());

    if (GetParam().hangUp) {
        script.Close();
    } else {
        script.TypeCtrlC();
    }
    EXPECT_TRUE(testsupport::ExitedWith(script.Wait(25s), 0)) << script.Shown();
    EXPECT_TRUE(HoldsWindowSection(root.File(demo ? "demo" : "bin"))) << script.Shown();
    ExpectNothingLeft(started, port, temp);
}

INSTANTIATE_TEST_SUITE_P(Commands, RunScriptOnATerminal,
                         ::testing::Values(TerminalCase{"run", false}, TerminalCase{"demo", false},
                                           TerminalCase{"run", true}),
                         [](const auto& info) {
                             return (info.param.hangUp ? "HangUp_" : "CtrlC_") + info.param.command;
                         });

// Vantrel on an X display of its own, which can go away under it.
class VantrelProgramOnItsOwnDisplay : public VantrelProgramWithServer {
protected:
    void SetUp() override {
        temp = root.File("tmp");
        fs::create_directories(temp);
        // The display's number, chosen by the server itself among the free ones, comes on its
        // standard output.
        display = std::make_unique<Started>(root.Path(), "Xvfb -displayfd 1 -nolisten tcp -screen 0 1024x768x24", "x");
        std::string number;
        ASSERT_TRUE(Eventually([&] {
            number = ReadFile(root.File("outx.txt"));
            return !number.empty() && number.back() == '\n';
        })) << display->Errors();
        number.pop_back();
        command = "env DISPLAY=:" + number + " TMPDIR=" + temp + " ./vantrel";
        VantrelProgramWithServer::SetUp();
    }

    std::string temp;
    std::unique_ptr<Started> display;
};

// Whatever ends the program's X connection, here its display server killed with a live stream
// running: the program ends as on a stop, with one line on standard error that says why.
TEST_F(VantrelProgramOnItsOwnDisplay, LosingTheDisplayEndsItAsAStopDoes) {
    std::unique_ptr<testsupport::LoopbackClient> player;
    const int pid = vantrel.program->Pid();
    std::vector<ProcessMark> children;
    std::string answer;
    ASSERT_TRUE(PlayUntil(vantrel.port, session, player, [&] {
        return HoldsStreamFolder(temp) && !(children = DescendantsOf(pid)).empty();
    }, answer)) << answer;
    const std::string before = vantrel.program->Errors();

    display->End(SIGTERM);
    EXPECT_TRUE(testsupport::ExitedWith(vantrel.program->Wait(25s), 0)) << vantrel.program->Errors();
    const std::string said = vantrel.program->Errors().substr(before.size());
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("vantrel: the display has gone"), std::string::npos) << said;
    EXPECT_TRUE(HoldsWindowSection(folder));
    ExpectNothingLeft(children, vantrel.port, temp);
}

// Without a display the program cannot show its window: it says so before it ends.
TEST(VantrelProgram, WithoutADisplayItSaysSoAndEndsWithOne) {
    testsupport::TempFolder root;
    const std::string folder = ProgramFolder(root, "a");
    std::ofstream(folder + "/settings.txt") << "[QELSettings]\nPort=" << testsupport::FindFreePortRun() << "\n";
    Started program(folder, "env -u DISPLAY -u WAYLAND_DISPLAY ./vantrel");
    EXPECT_TRUE(testsupport::ExitedWith(program.Wait(20s), 1));
    const std::string errors = program.Errors();
    EXPECT_NE(errors.find("vantrel: no usable display"), std::string::npos) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
}

}  // namespace
