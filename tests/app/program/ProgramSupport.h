#pragma once
// What the tests of the program itself share: copies of the program folder started and
// stopped, the processes and listening sockets they leave, and a web client's requests to them.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildWait.h"
#include "tests/support/FileText.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitScale.h"

namespace programtest {

using testsupport::ReadFile;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kClientPorts = 5;

// A second start's refusal as the program writes it to standard error, in UTF-8.
inline constexpr char kRefused[] = u8"Запрещен повторный запуск программы из этого каталога.";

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
std::set<unsigned long> SocketInodes(int pid);

// The inode of the socket listening on TCP `port` of IPv4, 0 when there is none.
unsigned long ListenerInode(int port);

// A process and its start time, which tells it from a later process given the same id.
struct ProcessMark {
    int pid;
    std::string start;
};

// Every process below `pid`: its children, theirs, and so on.
std::vector<ProcessMark> DescendantsOf(int pid);

// Whether that process, not a later one given its id, still runs.
bool StillRuns(const ProcessMark& process);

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

// A program folder of its own: the program, its ffmpeg folder and the decoder library, and a
// settings.txt.
std::string ProgramFolder(const testsupport::TempFolder& root, const std::string& name);

// Vantrel serving from its folder on client ports of its own.
struct Serving {
    std::unique_ptr<Started> program;
    int port = 0;
    Clock::time_point started;  // just before the program was
};

// Starts Vantrel in `folder` with `settings` after its client port, and waits until it
// listens there itself; ports that another program took first give a new start on others.
Serving StartServing(const std::string& folder, const std::string& settings = "",
                     const std::string& command = "./vantrel");

// Whether the program itself still listens on its client ports, and takes a connection.
bool Answers(const Serving& serving);

// Whether the program has written its window's section to its settings, as it does when it closes.
bool HoldsWindowSection(const std::string& folder);

// The answer to a GET of `path`, as far as it came within `wait`.
std::string Get(testsupport::LoopbackClient& web, const std::string& path, std::chrono::milliseconds wait = 5s);

// The session of a web login with `password`; empty when there is none.
std::string Login(testsupport::LoopbackClient& client, const std::string& password = "demo1234");

// A session of the user with `password` that has the cameras 1 to 4, once the program answers
// logins; empty when none came. The renumbering is in place before the client ports open, so
// the first session has them.
std::string OpenSession(testsupport::LoopbackClient& web, const std::string& password);

// Asks for camera 1's HLS playlist until `running` holds; `player` keeps the last request open.
// The playlist is long-polled, so the request stays open while the stream's child runs; a
// stream that could not start gets an error, and a player asks again.
bool PlayUntil(int port, const std::string& session, std::unique_ptr<testsupport::LoopbackClient>& player,
               const std::function<bool()>& running, std::string& answer);

// A JPEG thumbnail of client camera `camera` of the session, or empty.
std::string Thumbnail(testsupport::LoopbackClient& client, const std::string& session, int camera = 1);

// A test video server started in a folder of its own under `root`, with the arguments after
// its port; the port it listens on, or 0.
int StartTestServer(const testsupport::TempFolder& root, const std::string& name, const std::string& arguments,
                    std::unique_ptr<Started>& server);

// The [ServerN] sections of video servers on 127.0.0.1 at these ports, in this order, with the
// registry cameras `cams` renumbered to client cameras 1, 2... and one user, password
// "demo1234", who may see every camera and the archive.
std::string ServerSettings(const std::vector<int>& ports, const std::string& cams = "1 2 3 4");

// Whether a stream's work folder (the program's "Vantrel_<n>" folder of "ZORCam_..." folders)
// is in `temp`.
bool HoldsStreamFolder(const std::string& temp);

// Once what a test started has ended, nothing of it may run on, hold a client port or stay in
// the temporary folder.
void ExpectNothingLeft(const std::vector<ProcessMark>& started, int port, const std::string& temp);

}  // namespace programtest
