/*
 * Test helpers that run the real program as a child process and read /proc to see what it does.
 * They match listening TCP ports to socket inodes owned by a process, walk the process tree with
 * start times so a reused id is not taken for the old process, and start the program on five free
 * client ports, retrying elsewhere when another program holds one. Web helpers log in, ask for
 * playlists and thumbnails over its HTTP API. A global environment points XDG_RUNTIME_DIR at a
 * temporary folder for the whole run, and ExpectNothingLeft closes a test by checking processes,
 * ports and the temporary folder.
 */
#include "tests/app/program/ProgramSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include "common/Regex.h"
#include "tests/support/FreePorts.h"
#include "tests/support/HttpFetch.h"
#include "tests/support/TestPaths.h"

namespace programtest {

namespace {

// Ours: all five listeners belong to the process; Taken: one belongs to another process; Waiting:
// some port has no listener yet.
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
        // One foreign listener decides at once: with ports 5000 to 5004 and 5002 held by another
        // process, the answer is Taken whatever the other four show.
        if (inode != 0 && own.count(inode) == 0) return Ports::Taken;
        all = all && inode != 0;
    }
    return all ? Ports::Ours : Ports::Waiting;
}

// Fields 4 (the parent) and 22 (the start time) of /proc/<pid>/stat; false for a process
// that has gone or is a zombie.
bool ReadStat(int pid, int& parent, std::string& start) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // The command name in parentheses may hold spaces or ')', so the last ')' ends it; the field
    // after ") " is field 3, the state.
    const std::size_t name = stat.rfind(')');
    if (name == std::string::npos) return false;
    std::istringstream fields(stat.substr(name + 2));
    std::string state, field;
    fields >> state >> parent;
    // Eighteen reads, fields 5 to 22, leave field 22 in `field`.
    for (int k = 5; k <= 22; ++k) fields >> field;
    start = field;
    // An empty or short file, as a gone process leaves, gives an empty start and false.
    return state != "Z" && !start.empty();
}

// The programs' instance locks, and whatever the toolkit keeps in the runtime folder, go to a
// folder of the test's own, removed with it, instead of staying in the user's folders.
class RuntimeFolder : public ::testing::Environment {
public:
    void SetUp() override {
        folder_ = std::make_unique<testsupport::TempFolder>();
        // Set before any test runs, so every child a test starts inherits the folder; the 1
        // overwrites a value the caller had.
        setenv("XDG_RUNTIME_DIR", folder_->Path().c_str(), 1);
    }
    void TearDown() override {
        // Unset before the folder is removed, so nothing after the tests is pointed at a removed
        // folder.
        unsetenv("XDG_RUNTIME_DIR");
        folder_.reset();
    }

private:
    std::unique_ptr<testsupport::TempFolder> folder_;
};

::testing::Environment* const kRuntimeFolder = ::testing::AddGlobalTestEnvironment(new RuntimeFolder);

}  // namespace

std::set<unsigned long> SocketInodes(int pid) {
    std::set<unsigned long> inodes;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string target = fs::read_symlink(entry.path(), error).string();
        // A socket descriptor links to "socket:[<inode>]": substr(8) skips the prefix and stoul
        // stops at ']'. A process that has gone, or whose descriptors cannot be read, gives an
        // empty or partial set.
        if (!error && target.rfind("socket:[", 0) == 0) inodes.insert(std::stoul(target.substr(8)));
    }
    return inodes;
}

unsigned long ListenerInode(int port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        // The columns of /proc/net/tcp: the local address is hex "IP:PORT" and the inode is the
        // tenth field.
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        const std::size_t colon = local.find(':');
        // State 0A is LISTEN; the port is hex, so port 5000 shows as 1388. Only this IPv4 table is
        // read, so a listener on IPv6 alone is not seen.
        if (state == "0A" && colon != std::string::npos && std::stoi(local.substr(colon + 1), nullptr, 16) == port)
            return inode;
    }
    return 0;
}

std::vector<ProcessMark> DescendantsOf(int pid) {
    std::vector<std::pair<int, ProcessMark>> all;  // parent, process
    if (DIR* folder = opendir("/proc")) {
        while (const dirent* entry = readdir(folder)) {
            const int id = std::atoi(entry->d_name);
            int parent = 0;
            std::string start;
            // A snapshot of every live, non-zombie process with its parent; processes started
            // after it are not found.
            if (id > 0 && ReadStat(id, parent, start)) all.push_back({parent, {id, start}});
        }
        closedir(folder);
    }
    std::vector<ProcessMark> found;
    std::set<int> parents{pid};
    // Repeats until a pass adds nothing, since a grandchild may come before its parent in the
    // snapshot; `pid` itself is never in the result.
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
    // A matching start time is what tells the marked process from a later one given the same id.
    return ReadStat(process.pid, parent, start) && start == process.start;
}

std::string ProgramFolder(const testsupport::TempFolder& root, const std::string& name) {
    const std::string folder = root.File(name);
    fs::create_directories(folder);
    // copy_file fails when the target exists, so `name` must be new under `root`.
    fs::copy_file(testsupport::ProgramFolder() + "/vantrel", folder + "/vantrel");
    fs::copy(testsupport::ProgramFolder() + "/ffmpeg", folder + "/ffmpeg", fs::copy_options::recursive);
    // The decoder library, as in an installed folder: without it coded-video cameras give no pictures.
    fs::copy_file(testsupport::ProgramFolder() + "/libMerovax_64.so", folder + "/libMerovax_64.so");
    return folder;
}

Serving StartServing(const std::string& folder, const std::string& settings, const std::string& command) {
    Serving serving;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Each attempt takes a fresh run of five free ports and rewrites settings.txt with that
        // port before the caller's settings.
        serving.port = testsupport::FindFreePortRunBelowEphemeral(kClientPorts);
        std::ofstream(folder + "/settings.txt", std::ios::trunc)
            << "[QELSettings]\nPort=" << serving.port << "\n" << settings;
        serving.started = Clock::now();
        serving.program = std::make_unique<Started>(folder, command);
        Ports state = Ports::Waiting;
        // When the wait runs out, `state` stays Waiting and counts as a failed attempt, just as
        // Taken does.
        Eventually([&] { return (state = ClientPorts(serving.program->Pid(), serving.port)) != Ports::Waiting; });
        if (state == Ports::Ours) return serving;
        serving.program->End(SIGTERM);
        serving.program.reset();
    }
    // After three failed attempts the result has no program, and its port is the last one tried.
    ADD_FAILURE() << "Vantrel did not listen on its client ports";
    return serving;
}

bool Answers(const Serving& serving) {
    // Both parts are needed: a port may accept connections while another program holds it.
    return ClientPorts(serving.program->Pid(), serving.port) == Ports::Ours &&
           testsupport::CanConnect(static_cast<std::uint16_t>(serving.port));
}

bool HoldsWindowSection(const std::string& folder) {
    const std::string settings = ReadFile(folder + "/settings.txt");
    return settings.find("[Window]") != std::string::npos && settings.find("Autoscroll=1") != std::string::npos;
}

std::string Get(testsupport::LoopbackClient& web, const std::string& path, std::chrono::milliseconds wait) {
    // No "Connection: close" is sent, so the answer is whatever arrived within `wait`.
    return testsupport::Exchange(web, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", wait);
}

std::string Login(testsupport::LoopbackClient& client, const std::string& password) {
    std::smatch found;
    const std::string answer = Get(client, "/api/v1/session?password=" + password);
    return std::regex_search(answer, found, std::regex("\"id\" *: *\"([0-9]+)\"")) ? found[1].str() : "";
}

std::string OpenSession(testsupport::LoopbackClient& web, const std::string& password) {
    std::string session;
    // Logins are retried until one gives a session, since the program may not answer them at
    // first.
    if (!Eventually([&] { return !(session = Login(web, password)).empty(); })) return "";
    EXPECT_NE(Get(web, "/api/v1/session/" + session + "/cameras").find("[1,2,3,4]"), std::string::npos);
    return session;
}

bool PlayUntil(int port, const std::string& session, std::unique_ptr<testsupport::LoopbackClient>& player,
               const std::function<bool()>& running, std::string& answer) {
    const auto ask = [&] {
        player = std::make_unique<testsupport::LoopbackClient>(port);
        return player->Send("GET /api/v1/session/" + session + "/cameras/1/live/m3u8mpeg4 HTTP/1.1\r\n"
                            "Host: 127.0.0.1\r\n\r\n");
    };
    if (!ask()) return false;
    return Eventually([&] {
        // An answer or a closed connection means the last long-polled request has ended, so a new
        // one takes its place; `answer` keeps the last text read.
        if (!(answer = player->Read(1, 0ms)).empty() || player->Closed()) ask();
        return running();
    }, 30s);
}

std::string Thumbnail(testsupport::LoopbackClient& client, const std::string& session, int camera) {
    const std::string answer =
        Get(client, "/api/v1/session/" + session + "/cameras/" + std::to_string(camera) + "/thumbnail/1");
    const std::string picture = testsupport::BodyOf(answer);
    // A 200 status and a body starting with FF D8, the JPEG start marker.
    const bool jpeg = answer.rfind("HTTP/1.1 200", 0) == 0 && picture.size() > 2 &&
                      static_cast<unsigned char>(picture[0]) == 0xFF && static_cast<unsigned char>(picture[1]) == 0xD8;
    return jpeg ? picture : "";
}

int StartTestServer(const testsupport::TempFolder& root, const std::string& name, const std::string& arguments,
                    std::unique_ptr<Started>& server) {
    const std::string serverFolder = root.File(name);
    fs::create_directories(serverFolder);
    server = std::make_unique<Started>(serverFolder,
                                       testsupport::ProgramFolder() + "/zor-testserver --port 0 " + arguments);
    std::smatch match;
    std::string line;
    const bool listens = Eventually([&] {
        line = ReadFile(serverFolder + "/out.txt");
        return std::regex_search(line, match, std::regex("port ([0-9]+)"));
    });
    EXPECT_TRUE(listens) << line;
    return listens ? std::stoi(match[1].str()) : 0;
}

std::string ServerSettings(const std::vector<int>& ports, const std::string& cams) {
    std::string text;
    for (std::size_t k = 0; k < ports.size(); ++k)
        text += "[Server" + std::to_string(k) + "]\nHost=127.0.0.1\nUserName=\nTraffic=524288\nPort=" +
                std::to_string(ports[k]) + "\n";
    return text + "[CameraMappings2]\nFirst=1\nCams=" + cams +
           "\n[QELUserSettings]\nCheckPasswords=1\n"
           "[QELUser0]\nPassword=demo1234\nAllowedAllCameras=1\nAllowedArchive=1\nAllowedTele=1\nAllowedState=1\n"
           "AllowedOther=1\n";
}

bool HoldsStreamFolder(const std::string& temp) {
    std::error_code error;
    // An error while walking ends the search as false.
    for (auto entry = fs::recursive_directory_iterator(temp, error); !error && entry != fs::recursive_directory_iterator();
         entry.increment(error)) {
        if (entry->path().filename().string().rfind("ZORCam_", 0) == 0) return true;
    }
    return false;
}

void ExpectNothingLeft(const std::vector<ProcessMark>& started, int port, const std::string& temp) {
    EXPECT_TRUE(Eventually([&] {
        for (const auto& process : started)
            if (StillRuns(process)) return false;
        return true;
    }));
    // Kills only processes whose id and start time still match, so a later process given the same
    // id is left alone.
    for (const auto& process : started)  // what a failed stop left, so that it ends with the test
        if (StillRuns(process)) kill(process.pid, SIGKILL);
    for (int k = 0; k < kClientPorts; ++k) EXPECT_EQ(ListenerInode(port + k), 0u) << port + k;
    // gtest evaluates the streamed message only on failure, so the first entry is read only when
    // the folder is not empty.
    EXPECT_TRUE(fs::is_empty(temp)) << fs::directory_iterator(temp)->path();
}

}  // namespace programtest
