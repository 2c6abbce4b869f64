#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/Regex.h"
#include "tests/app/program/ProgramSupport.h"
#include "tests/support/ChildWait.h"
#include "tests/support/FreePorts.h"
#include "tests/support/HttpFetch.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPaths.h"
#include "tests/support/WaitScale.h"

namespace {

using namespace programtest;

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
    // `scripts/vantrel run` (or `command`) on that folder, or on build folder `build`, without a display.
    std::string Command(const std::string& command = "run", const std::string& build = "") const {
        return "env -u DISPLAY -u WAYLAND_DISPLAY VANTREL_NO_SETUP=1 BUILD_DIR=" + (build.empty() ? root.Path() : build) +
               " TMPDIR=" + temp + " bash " + testsupport::SourceFolder() + "/scripts/vantrel " + command;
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
    EXPECT_NE(script.Errors().find(u8"Порты клиентов " + std::to_string(port) + "-" + std::to_string(port + 4) +
                                   u8" открыты."),
              std::string::npos)
        << script.Errors();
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

// Whether the run's gateway has started: the first thing it does is take its instance lock,
// in the runtime folder this test program gives it, named after its program folder. What the
// script had running when it was stopped tells nothing of that: a stop just before the start
// leaves the script its own short-lived helpers (rm) and nothing else.
bool GatewayStarted(const ScriptRun& run) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string name = fs::path(run.root.Path()).filename().string();
    std::error_code error;
    for (fs::directory_iterator entry(runtime ? runtime : "", error), end; !error && entry != end; entry.increment(error))
        if (entry->path().filename().string().find(name) != std::string::npos) return true;
    return false;
}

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
    // Stopped before the start, the script has started no gateway, and the settings file is as
    // the test wrote it.
    if (GetParam().moment == StartMoment::ProgramRuns || GatewayStarted(run)) {
        EXPECT_TRUE(HoldsWindowSection(run.folder));
    } else {
        EXPECT_EQ(ReadFile(run.folder + "/settings.txt"), "[QELSettings]\nPort=" + std::to_string(run.port) + "\n");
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

// What still runs a run's program when the test ends (a gateway that a failed wait left, in a
// session of its own) ends with it.
struct GatewaysEnd {
    ~GatewaysEnd() {
        for (const int gateway : ProcessesRunning(program)) kill(gateway, SIGKILL);
    }
    std::string program;
};

// Whether the gateway that a run started comes to serve on the run's client ports.
bool Serves(const ScriptRun& run) {
    return Eventually([&] { return ListenerInode(run.port) != 0 && testsupport::CanConnect(run.port); });
}

// A second run on the same program folder while the first serves, both without a desktop: the
// refusal is said on standard error and the script ends with 1 at once, where a box on a
// virtual display would wait for a click nobody can give; the first serves on.
TEST(RunScriptBesideARun, ASecondRunOfTheSameFolderEndsAtOnceWithOneAndSaysWhy) {
    const ScriptRun run;
    Started first(run.root.Path(), run.Command());
    const GatewaysEnd end{run.folder + "/vantrel"};
    ASSERT_TRUE(Serves(run)) << first.Errors();
    const std::vector<ProcessMark> started = DescendantsOf(first.Pid());

    Started second(run.root.Path(), run.Command(), "2");
    EXPECT_TRUE(testsupport::ExitedWith(second.Wait(5s), 1)) << second.Errors();
    EXPECT_NE(second.Errors().find(kRefused), std::string::npos) << second.Errors();

    EXPECT_TRUE(testsupport::CanConnect(run.port));
    EXPECT_TRUE(testsupport::ExitedWith(first.End(SIGTERM), 0)) << first.Errors();
    ExpectNothingLeft(started, run.port, run.temp);
}

// A build folder with another user's files in it, as root's run leaves a user's clone: the
// script says in one line whose they are and what to do, and ends with 1 at once, before it
// builds or starts anything. Only root can give a file away; a normal user takes the root
// folder, which is root's, for a folder of another user's.
enum class Foreign { TheFolder, AFileInIt };

std::string ForeignName(Foreign foreign) { return foreign == Foreign::TheFolder ? "TheFolder" : "AFileInIt"; }

void PrintTo(Foreign foreign, std::ostream* out) { *out << ForeignName(foreign); }

class RunScriptInAnotherUsersBuildFolder : public ::testing::TestWithParam<Foreign> {};

TEST_P(RunScriptInAnotherUsersBuildFolder, SaysWhoseItIsInOneLineAndEndsWithOne) {
    const ScriptRun run;
    const GatewaysEnd end{run.folder + "/vantrel"};
    std::string build = run.root.Path();
    std::string owner = "nobody";
    if (geteuid() == 0) {
        const passwd* nobody = getpwnam(owner.c_str());
        ASSERT_NE(nobody, nullptr);
        const std::string given = GetParam() == Foreign::TheFolder ? build : run.folder + "/settings.txt";
        ASSERT_EQ(lchown(given.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    } else if (GetParam() == Foreign::TheFolder) {
        build = "/";
        owner = "root";
    } else {
        GTEST_SKIP() << "only root can give a file in a folder of this user's to another user";
    }
    Started script(run.root.Path(), run.Command("run", build));
    EXPECT_TRUE(testsupport::ExitedWith(script.Wait(10s), 1)) << script.Errors();
    const std::string said = script.Errors();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("user " + owner), std::string::npos) << said;
    EXPECT_NE(said.find("run this as " + owner), std::string::npos) << said;
    EXPECT_TRUE(ProcessesRunning(run.folder + "/vantrel").empty());
}

INSTANTIATE_TEST_SUITE_P(Owners, RunScriptInAnotherUsersBuildFolder,
                         ::testing::Values(Foreign::TheFolder, Foreign::AFileInIt),
                         [](const auto& info) { return ForeignName(info.param); });

// The virtual display of a run going away (its Xvfb stopped or killed): the gateway closes as
// on a stop and the script ends with the gateway's 0, though xvfb-run's own clean-up fails
// then, with no display left to stop.
class RunScriptLosingItsDisplay : public ::testing::TestWithParam<int> {};

// The display number that X server `pid` serves, from its ":N" argument; -1 without one.
int DisplayNumber(int pid) {
    std::ifstream arguments("/proc/" + std::to_string(pid) + "/cmdline");
    std::string argument;
    while (std::getline(arguments, argument, '\0'))
        if (argument.size() > 1 && argument.size() < 8 && argument[0] == ':' &&
            argument.find_first_not_of("0123456789", 1) == std::string::npos)
            return std::stoi(argument.substr(1));
    return -1;
}

// The process that the lock of X display `number` names; 0 without a lock.
long DisplayLockHolder(int number) {
    const std::string holder = ReadFile("/tmp/.X" + std::to_string(number) + "-lock");
    const std::size_t digits = holder.find_first_of("0123456789");
    return digits == std::string::npos ? 0 : std::strtol(holder.c_str() + digits, nullptr, 10);
}

// Whether the lock of X display `number` is there though the process it names has gone.
bool StaleDisplayLock(int number) {
    const long holder = DisplayLockHolder(number);
    return holder > 0 && !fs::exists("/proc/" + std::to_string(holder));
}

// A killed X server leaves its lock and socket behind, and its display number is never taken
// again. They go once that server has ended, and only while the lock still names it.
void RemoveLeftDisplay(const ProcessMark& server, int number) {
    if (StillRuns(server) || DisplayLockHolder(number) != server.pid) return;
    std::error_code error;
    fs::remove("/tmp/.X" + std::to_string(number) + "-lock", error);
    fs::remove("/tmp/.X11-unix/X" + std::to_string(number), error);
}

TEST_P(RunScriptLosingItsDisplay, EndsWithTheGatewaysZero) {
    const ScriptRun run;
    Started script(run.root.Path(), run.Command());
    const GatewaysEnd end{run.folder + "/vantrel"};
    ASSERT_TRUE(Serves(run)) << script.Errors();
    const std::vector<ProcessMark> started = DescendantsOf(script.Pid());
    const ProcessMark* display = nullptr;
    for (const ProcessMark& process : started) {
        std::error_code error;
        if (fs::read_symlink("/proc/" + std::to_string(process.pid) + "/exe", error).filename() == "Xvfb")
            display = &process;
    }
    ASSERT_NE(display, nullptr);
    const int number = DisplayNumber(display->pid);
    ASSERT_GE(number, 0);
    kill(display->pid, GetParam());
    EXPECT_TRUE(testsupport::ExitedWith(script.Wait(25s), 0)) << script.Errors();
    EXPECT_TRUE(HoldsWindowSection(run.folder));
    ExpectNothingLeft(started, run.port, run.temp);
    RemoveLeftDisplay(*display, number);
    EXPECT_FALSE(StaleDisplayLock(number)) << number;
}

INSTANTIATE_TEST_SUITE_P(Signals, RunScriptLosingItsDisplay, ::testing::Values(SIGTERM, SIGKILL),
                         [](const auto& info) { return std::string(info.param == SIGTERM ? "Term" : "Kill"); });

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
    if (demo) fs::copy_file(testsupport::ProgramFolder() + "/zor-testserver", bin + "/zor-testserver");
    OnTerminal script(root.Path(), "env -u DISPLAY -u WAYLAND_DISPLAY VANTREL_NO_SETUP=1 BUILD_DIR=" + root.Path() +
                                       " TMPDIR=" + temp + " bash " + testsupport::SourceFolder() + "/scripts/vantrel " + GetParam().command);
    std::smatch shown;
    ASSERT_TRUE(Eventually([&] {
        return std::regex_search(script.Shown(), shown, std::regex(u8"Порты клиентов ([0-9]+)-[0-9]+ открыты\\."));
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

// Without a display only standard error tells what the window's log would: client ports held
// by another program, a port that leaves no room for five, a video server refusing its
// password. Each is said there within seconds, no line claims ports that are not open, and the
// gateway serves on until it is stopped.
struct UnseenCase {
    const char* name;
    enum { PortsHeld, PortTooHigh, PasswordRefused } kind;
};

void PrintTo(const UnseenCase& c, std::ostream* out) { *out << c.name; }

class RunScriptWithoutADisplay : public ::testing::TestWithParam<UnseenCase> {};

TEST_P(RunScriptWithoutADisplay, SaysOnStandardErrorWhatTheWindowsLogWould) {
    ScriptRun run;
    const std::string ports = std::to_string(run.port) + "-" + std::to_string(run.port + 4);
    std::vector<std::unique_ptr<testsupport::HeldPort>> held;
    std::unique_ptr<Started> server;
    std::string said;
    switch (GetParam().kind) {
    case UnseenCase::PortsHeld:
        for (int k = 0; k < kClientPorts; ++k) {
            held.push_back(std::make_unique<testsupport::HeldPort>(run.port + k));
            ASSERT_TRUE(held.back()->Held());
        }
        said = u8"Порты клиентов " + ports + u8" не открыты: ";
        break;
    case UnseenCase::PortTooHigh:
        std::ofstream(run.folder + "/settings.txt") << "[QELSettings]\nPort=65535\n";
        said = u8"Порт клиентов 65535 из settings.txt не подходит: нужен порт от 129 до 65531";
        break;
    case UnseenCase::PasswordRefused: {
        const int serverPort = StartTestServer(run.root, "server", "--password right", server);
        ASSERT_NE(serverPort, 0);
        std::ofstream(run.folder + "/settings.txt")
            << "[QELSettings]\nPort=" << run.port << "\n[Server0]\nHost=127.0.0.1\nUserName=wrong\nPort=" << serverPort
            << "\n";
        said = u8"Сервер 127.0.0.1:" + std::to_string(serverPort) + u8" подключен, но пароль не принят.";
        break;
    }
    }
    Started script(run.root.Path(), run.Command());
    const GatewaysEnd end{run.folder + "/vantrel"};
    EXPECT_TRUE(Eventually([&] { return script.Errors().find(said) != std::string::npos; }, 10s)) << script.Errors();
    const std::string shown = ReadFile(run.root.File("out.txt")) + script.Errors();
    EXPECT_EQ(shown.find("clients on TCP ports"), std::string::npos) << shown;
    if (GetParam().kind != UnseenCase::PasswordRefused) {
        EXPECT_EQ(shown.find(u8" открыты."), std::string::npos) << shown;
    }
    const std::vector<ProcessMark> started = DescendantsOf(script.Pid());
    EXPECT_FALSE(started.empty());
    EXPECT_TRUE(testsupport::ExitedWith(script.End(SIGTERM), 0)) << script.Errors();
    held.clear();
    ExpectNothingLeft(started, run.port, run.temp);
}

INSTANTIATE_TEST_SUITE_P(Cases, RunScriptWithoutADisplay,
                         ::testing::Values(UnseenCase{"PortsHeld", UnseenCase::PortsHeld},
                                           UnseenCase{"PortTooHigh", UnseenCase::PortTooHigh},
                                           UnseenCase{"PasswordRefused", UnseenCase::PasswordRefused}),
                         [](const auto& info) { return std::string(info.param.name); });

// What the test command's tests below run as the tests of a build folder of theirs.
constexpr char kSkipReason[] = "a reason of the helper's own";

TEST(RunScriptTestHelpers, DISABLED_SkipsWithAReason) { GTEST_SKIP() << kSkipReason; }

TEST(RunScriptTestHelpers, DISABLED_HoldsATemporaryFolderUntilStopped) {
    const testsupport::TempFolder held;
    std::ofstream(held.File("held")) << "held\n";
    std::this_thread::sleep_for(testsupport::Scaled(60s));  // the Ctrl+C of the test that runs it comes first
}

// A test of a build folder's CTestTestfile.cmake that runs helper `helper` of this program as
// the display tests' are run, on a virtual display of its own.
std::string HelperTest(const std::string& name, const std::string& helper) {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    return "add_test(" + name + " xvfb-run -a -s [==[-screen 0 640x480x24]==] " + self +
           " --gtest_filter=RunScriptTestHelpers." + helper + " --gtest_also_run_disabled_tests)\n"
           "set_tests_properties(" + name + " PROPERTIES SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==])\n";
}

// The test command ends with ctest's closing lines, what CI reads, and lists the skipped tests
// with their reasons just above them; the temporary folder it gave the tests has gone.
TEST(RunScriptTestCommand, ListsTheSkippedTestsWithTheirReasonsAboveCtestsClosingLines) {
    const ScriptRun run;
    std::ofstream(run.root.File("CTestTestfile.cmake")) << "add_test(passes true)\n"
                                                        << HelperTest("skips", "DISABLED_SkipsWithAReason");
    Started script(run.root.Path(), run.Command("test"));
    EXPECT_TRUE(testsupport::ExitedWith(script.Wait(60s), 0)) << script.Errors();
    const std::string shown = ReadFile(run.root.File("out.txt"));
    const std::size_t listed =
        shown.find(std::string("vantrel: skipped tests, with their reasons:\n  skips: ") + kSkipReason + "\n");
    const std::size_t closing = shown.find("\n100% tests passed, 0 tests failed out of 2\n");
    EXPECT_NE(listed, std::string::npos) << shown;
    EXPECT_NE(closing, std::string::npos) << shown;
    EXPECT_LT(listed, closing) << shown;
    EXPECT_TRUE(std::regex_search(shown, std::regex("- skips \\(Skipped\\)\n$"))) << shown;
    EXPECT_TRUE(fs::is_empty(run.temp)) << fs::directory_iterator(run.temp)->path();
}

// Whether a file named `name` is anywhere below `folder`.
bool HoldsFileNamed(const std::string& folder, const std::string& name) {
    std::error_code error;
    for (fs::recursive_directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
        if (entry->path().filename() == name) return true;
    return false;
}

// Ctrl+C on the terminal of the test command while a display test holds its temporary folder:
// the tests end without their clean-up, and the run removes what they made (their folders,
// xvfb-run's) with the temporary folder it gave them; no display lock is left.
TEST(RunScriptTestCommand, StoppedByCtrlCLeavesNothingInTheTemporaryFolder) {
    const ScriptRun run;
    std::ofstream(run.root.File("CTestTestfile.cmake")) << HelperTest("holds", "DISABLED_HoldsATemporaryFolderUntilStopped");
    OnTerminal script(run.root.Path(), run.Command("test"));
    ASSERT_TRUE(Eventually([&] { return HoldsFileNamed(run.temp, "held"); })) << script.Shown();
    const std::vector<ProcessMark> started = DescendantsOf(script.Pid());
    std::vector<int> displays;
    for (const ProcessMark& process : started) {
        std::error_code error;
        if (fs::read_symlink("/proc/" + std::to_string(process.pid) + "/exe", error).filename() == "Xvfb")
            displays.push_back(DisplayNumber(process.pid));
    }
    EXPECT_EQ(displays.size(), 1u);
    script.TypeCtrlC();
    EXPECT_TRUE(testsupport::ExitedWith(script.Wait(40s), 130)) << script.Shown();
    ExpectNothingLeft(started, run.port, run.temp);
    for (const int number : displays) EXPECT_FALSE(StaleDisplayLock(number)) << number;
}

}  // namespace
