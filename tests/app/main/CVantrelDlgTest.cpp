/*
 * Tests of CVantrelDlg, the main window, opened modeless on the headless driver in a temporary
 * folder that holds its settings.txt. Some tests run with no controller, others with a loopback
 * controller over a fake, switched or real registry, and the button tests add a test video server.
 * Network checks use POSIX sockets bound to distinct 127.0.0.x addresses, so each connection is
 * its own client. WatchedDlg counts ServersChanged calls so a test can wait until a controller
 * thread has posted its refresh, and DeliverUntil pumps posted messages until a condition holds.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/dialogs/DialogCameraMappings.h"
#include "app/dialogs/DialogConnectionsSettings.h"
#include "app/dialogs/DialogZorSettings.h"
#include "app/main/CVantrelDlg.h"
#include "ui/ListBox.h"
#include "ui/ListView.h"
#include "ui/WindowCodes.h"
#include "ui/headless/TestDriver.h"
#include "clients/controller/QELController.h"
#include "common/EventLog.h"
#include "common/SettingsStorage.h"
#include "common/TextHelpers.h"
#include "platform/AtomicFile.h"
#include "tests/app/main/LoopbackController.h"
#include "tests/support/FileText.h"
#include "tests/support/FreePorts.h"
#include "tests/support/HttpFetch.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/ReadOnlyFolder.h"
#include "tests/support/SilentServers.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitScale.h"
#include "tools/testserver/TestVideoServer.h"

namespace {

using maintest::NoController;
using testsupport::ReadFile;

using Clock = std::chrono::steady_clock;

std::wstring Wide(const std::string& path) { return AnsiToWide(path); }

// The log texts without their display-time prefix.
std::vector<std::wstring> LogTexts(const ui::ListBox& log) {
    // Cuts each line after the first "] "; a line without it is kept whole.
    std::vector<std::wstring> texts;
    for (int i = 0; i < log.GetCount(); ++i) {
        const std::wstring line = log.GetText(i);
        const auto end = line.find(L"] ");
        texts.push_back(end == std::wstring::npos ? line : line.substr(end + 2));
    }
    return texts;
}

// A client from its own loopback address; -1 when nothing listens on the port.
int ConnectFrom(const std::string& source, int port) {
    // Binding the local address before connect makes the client come from `source`, so the window
    // sees distinct client addresses. A failed socket, bind or connect closes the descriptor and
    // gives -1; otherwise the caller owns and closes it.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<std::uint16_t>(port));
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

// True when the web service on the port answers a request.
bool AnswersHttp(int port) {
    const int fd = ConnectFrom("127.0.0.1", port);
    if (fd < 0) return false;
    // A 2 s receive time-out bounds the wait for the reply.
    timeval wait{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    char reply[8] = {};
    // True only when the whole request goes out and the first 8 bytes back are exactly "HTTP/1.1";
    // MSG_WAITALL waits for all 8, and MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
    const bool answered =
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()) &&
        recv(fd, reply, sizeof reply, MSG_WAITALL) == static_cast<ssize_t>(sizeof reply) &&
        std::string(reply, sizeof reply) == "HTTP/1.1";
    close(fd);
    return answered;
}

bool RefusesConnections(int port) {
    // A connection that succeeds is closed at once; only a failed connect counts as refused.
    const int fd = ConnectFrom("127.0.0.1", port);
    if (fd >= 0) close(fd);
    return fd < 0;
}

// The window, counting the changes the controller's threads have told it of once each one's
// refresh has been posted.
class WatchedDlg : public CVantrelDlg {
public:
    using CVantrelDlg::CVantrelDlg;
    void ServersChanged() override {
        // The base runs first, so the refresh is already posted when the counter moves.
        CVantrelDlg::ServersChanged();
        ++serversTold;
    }
    // Atomic because controller threads increment it while the test thread reads it.
    std::atomic<int> serversTold{0};
};

class MainDialog : public ::testing::Test {
protected:
    // Empties the event log so entries from earlier tests do not reach this window.
    void SetUp() override { ResetEventLogForTests(); }

    // Opens a new window, replacing any previous one; the folder path ends in "/" so the window's
    // files lie in the temporary folder.
    void Open(CVantrelDlg::ControllerFactory factory = NoController) {
        auto dialog = std::make_unique<WatchedDlg>(std::move(factory), Wide(folder_.Path() + "/"));
        // Taken before the move, so watched_ and dialog_ name the same window.
        watched_ = dialog.get();
        dialog_ = std::move(dialog);
        driver_.CreateModeless(*dialog_);
    }
    CVantrelDlg::ControllerFactory LoopbackController(std::shared_ptr<IZorServerManager> registry = nullptr) {
        // Policy text goes to policyOutput_; the registry may be null.
        return maintest::LoopbackController(folder_.Path(), &policyOutput_, std::move(registry));
    }
    void WritePort(int port) {
        // Stored as an unsigned 16-bit value under QELSettings/Port; a failed write ends only this
        // helper through ASSERT_TRUE.
        const auto value = static_cast<std::uint16_t>(port);
        ASSERT_TRUE(SettingsStorage(Wide(folder_.File("settings.txt"))).WriteUShort(&value, "QELSettings", "Port"));
    }
    // Delivers what other threads post until `done` holds; false at the deadline.
    bool DeliverUntil(const std::function<bool()>& done, std::chrono::milliseconds wait = std::chrono::seconds(10)) {
        // The wait is scaled by testsupport::Scaled. Messages are delivered before each check, so
        // a state reached by the last delivery still counts.
        const auto deadline = Clock::now() + testsupport::Scaled(wait);
        for (;;) {
            driver_.DeliverPosted();
            if (done()) return true;
            if (Clock::now() > deadline) return false;
            std::this_thread::yield();
        }
    }
    ui::ListBox& Log() { return dialog_->Item<ui::ListBox>(CVantrelDlg::kLog); }
    ui::ListView& Clients() { return dialog_->Item<ui::ListView>(CVantrelDlg::kClientList); }
    ui::ListView& Servers() { return dialog_->Item<ui::ListView>(CVantrelDlg::kServerList); }

    testsupport::TempFolder folder_;
    std::ostringstream policyOutput_;
    ui::TestDriver driver_;
    std::unique_ptr<CVantrelDlg> dialog_;
    WatchedDlg* watched_ = nullptr;  // dialog_
};

TEST_F(MainDialog, LogPumpKeepsNewestTenThenTrimsToEighty) {
    Open();
    // Fifteen entries before the first tick: the tick shows only the newest ten, entries 5 to 14,
    // and selects the last row.
    for (int i = 0; i < 15; ++i) PrintLog(1, "entry %d", i);
    driver_.FireTimer(CVantrelDlg::kLogTimer);
    std::vector<std::wstring> expected;
    for (int i = 5; i < 15; ++i) expected.push_back(L"entry " + std::to_wstring(i));
    EXPECT_EQ(LogTexts(Log()), expected);
    EXPECT_EQ(Log().GetCurSel(), Log().GetCount() - 1);

    for (int line = Log().GetCount(); line < 201; ++line) {
        PrintLog(1, "line %d", line);
        driver_.FireTimer(CVantrelDlg::kLogTimer);
    }
    ASSERT_EQ(Log().GetCount(), 80);
    EXPECT_EQ(LogTexts(Log()).back(), L"line 200");
    EXPECT_EQ(LogTexts(Log()).front(), L"line 121");
    EXPECT_EQ(Log().GetCurSel(), 79);
}

// The window's timers wait while one of its settings dialogs is open.
TEST_F(MainDialog, TimersWaitWhileASettingsDialogIsOpen) {
    struct Case { const char* dialog; int button; };
    const Case cases[] = {
        {"DialogZorSettings", CVantrelDlg::kServers},
        {"DialogCameraMappings", CVantrelDlg::kCameras},
        {"DialogConnectionsSettings", CVantrelDlg::kSettings},
    };
    // Each button opens its dialog with a script that logs an entry and dispatches the log timer
    // while the dialog is open; nothing may show until the dialog has closed and the timer fires
    // again.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialog);
        // Each case starts with an empty log and a new window; the old window is dropped at the
        // end of the loop.
        ResetEventLogForTests();
        Open();
        int shownBehind = -1;
        driver_.ScriptModal(c.dialog, [&](ui::TestDriver& d, ui::Dialog&) {
            PrintLog(1, "behind the dialog");
            dialog_->DispatchTimer(CVantrelDlg::kLogTimer);
            shownBehind = Log().GetCount();
            d.Click(ui::IDCANCEL);
        });
        driver_.Click(c.button);
        EXPECT_EQ(shownBehind, 0);
        driver_.FireTimer(CVantrelDlg::kLogTimer);
        // The entry logged behind the dialog shows once, after the close.
        EXPECT_EQ(LogTexts(Log()), std::vector<std::wstring>{L"behind the dialog"});
        dialog_.reset();
    }
}

// The tray menu stays usable while the about box it opened runs its loop. Choosing the box
// again opens no second one but brings the open one forward, as bringing the window back does;
// a stop then ends the box, then the window, and [Window] is written.
TEST_F(MainDialog, WhileTheAboutBoxIsOpenTheTrayBringsItForwardAndAStopEndsItThenTheWindow) {
    // The window is brought back once by the tray menu and once by a double click on the icon.
    for (const bool byMenu : {true, false}) {
        SCOPED_TRACE(byMenu ? "Окно программы" : "double-click");
        // With the file gone, a [Window] section found at the end can only come from this run's
        // stop.
        std::filesystem::remove(folder_.File("settings.txt"));
        Open();
        driver_.Enter();  // "_": to the tray
        int opened = 0;
        long raisedByChoice = -1, raisedByShow = -1;
        bool cancelled = false;
        driver_.ScriptModal("CAboutDlg", [&](ui::TestDriver& d, ui::Dialog& about) {
            // A second box would close at once and only raise the count to 2, which the checks
            // refuse.
            if (++opened > 1) {
                d.Click(ui::IDOK);
                return;
            }
            const auto& raises = d.Backend().RaiseRequests();
            // Counts how often the main window has been asked to come forward.
            const auto raised = [&] { return std::count(raises.begin(), raises.end(), dialog_.get()); };
            const long before = raised();
            d.ClickTrayIcon(ui::WM_RBUTTONDOWN);
            d.ChooseMenuItem(CVantrelDlg::kMenuAbout);
            // Choosing About again while its box is open must raise the window once and open no
            // second box.
            raisedByChoice = raised() - before;
            if (byMenu) {
                d.ClickTrayIcon(ui::WM_RBUTTONDOWN);
                d.ChooseMenuItem(CVantrelDlg::kMenuShow);
            } else {
                d.ClickTrayIcon(ui::WM_LBUTTONDBLCLK);
            }
            raisedByShow = raised() - before - raisedByChoice;
            EXPECT_TRUE(dialog_->IsWindowVisible());
            // Posting kClose and delivering it inside the box's loop must end the box with
            // IDCANCEL while the window is still open. The window ends once the box's loop has
            // returned, as checked after the click below.
            dialog_->GetPoster()->Post(CVantrelDlg::kClose);
            dialog_->DeliverPostedMessages();
            cancelled = about.IsEnded() && about.Result() == ui::IDCANCEL;
            EXPECT_TRUE(dialog_->IsOpen());
        });
        driver_.ClickTrayIcon(ui::WM_RBUTTONDOWN);
        // This choice opens the box, and the script above runs inside it.
        driver_.ChooseMenuItem(CVantrelDlg::kMenuAbout);
        EXPECT_EQ(opened, 1);
        EXPECT_EQ(raisedByChoice, 1);
        EXPECT_EQ(raisedByShow, 1);
        EXPECT_TRUE(cancelled);
        EXPECT_FALSE(dialog_->IsOpen());
        EXPECT_NE(ReadFile(folder_.File("settings.txt")).find("[Window]"), std::string::npos);
    }
}

// A registry whose servers the test switches while the bridge's state thread reads them.
class SwitchedRegistry : public FakeServerManager {
public:
    // The mutex guards states_, which the test replaces while the bridge's state thread copies it
    // out through GetServerStates.
    void SetServers(std::vector<ServerState> states) {
        std::lock_guard<std::mutex> lock(mutex_);
        states_ = std::move(states);
    }
    int GetServerStates(std::vector<ServerState>* out) override {
        std::lock_guard<std::mutex> lock(mutex_);
        *out = states_;
        return 0;
    }

private:
    std::mutex mutex_;
    std::vector<ServerState> states_;
};

// The posted refreshes of both lists wait behind a settings dialog too; the one they owe runs
// as it closes, and later changes post and refresh again. Behind the dialog the test waits
// until the server-state thread has posted its refresh, not just until the helper holds the
// new state: the thread posts just after, and a refresh it has flagged but not yet posted
// would take the place of the test's own and come only after the close.
TEST_F(MainDialog, ListRefreshesWaitWhileASettingsDialogIsOpenAndOneFollowsItsClose) {
    // A run of five free ports, since the listener takes the port and the four after it.
    const int port = testsupport::FindFreePortRun(5);
    WritePort(port);
    const auto registry = std::make_shared<SwitchedRegistry>();
    Open(LoopbackController(registry));
    ASSERT_NE(dialog_->Controller(), nullptr);
    // The controller's client count, or 0 while it has no client pool.
    const auto clientCount = [&] {
        const auto pool = dialog_->Controller()->GetClientPool();
        return pool ? pool->GetClients().size() : 0u;
    };
    ServerState server;
    server.host = "127.0.0.1";
    server.port = 5001;
    server.state = 1;
    std::vector<int> sockets;
    bool changedBehind = false;
    int clientRowsBehind = -1, serverRowsBehind = -1;
    // Behind the camera dialog the server list changes and a client connects from 127.0.0.2. The
    // loop pumps until the pool holds that client, WatchedDlg has been told of a server change,
    // and the helper holds one server state. Even after refreshes are asked for again and
    // delivered, both lists stay empty.
    driver_.ScriptModal("DialogCameraMappings", [&](ui::TestDriver& d, ui::Dialog&) {
        registry->SetServers({server});
        sockets.push_back(ConnectFrom("127.0.0.2", port));
        const auto deadline = Clock::now() + testsupport::Scaled(std::chrono::seconds(10));
        // changedBehind records whether all three conditions held before the deadline, for the
        // ASSERT after the dialog closes.
        while (!(changedBehind = clientCount() == 1 && watched_->serversTold > 0 &&
                                 dialog_->Controller()->GetHelper().GetServerStateList().size() == 1) &&
               Clock::now() < deadline) {
            dialog_->DeliverPostedMessages();
            std::this_thread::yield();
        }
        dialog_->ClientsChanged();
        dialog_->ServersChanged();
        dialog_->DeliverPostedMessages();
        clientRowsBehind = Clients().GetItemCount();
        serverRowsBehind = Servers().GetItemCount();
        d.Click(ui::IDCANCEL);
    });
    driver_.Click(CVantrelDlg::kCameras);
    // The refreshes owed run as the dialog closes: one client, and one server shown connecting.
    ASSERT_TRUE(changedBehind);
    EXPECT_EQ(clientRowsBehind, 0);
    EXPECT_EQ(serverRowsBehind, 0);
    EXPECT_EQ(Clients().GetItemCount(), 1);
    ASSERT_EQ(Servers().GetItemCount(), 1);
    EXPECT_EQ(Servers().GetItemText(0, 2), L"Подключение...");

    sockets.push_back(ConnectFrom("127.0.0.3", port));
    EXPECT_TRUE(DeliverUntil([&] {
        dialog_->ClientsChanged();
        return Clients().GetItemCount() == 2;
    }));
    server.state = 4;
    registry->SetServers({server});
    EXPECT_TRUE(DeliverUntil([&] { return Servers().GetItemText(0, 2) == L"Ошибка сети"; }));
    for (int fd : sockets) {
        EXPECT_GE(fd, 0);
        if (fd >= 0) close(fd);
    }
    dialog_->DestroyWindow();
}

TEST_F(MainDialog, ServerStatusTexts) {
    Open();
    struct Case { int state; int first, last, count; const wchar_t* text; bool refused = false; };
    // State codes 0 to 6 have texts, and state 3 adds its camera range or notes that it has none.
    // Other codes show "-", and a refused login overrides state 3. Each row also gets its port
    // and, as its data, its index.
    const Case cases[] = {
        {0, 0, 0, 0, L"Отключен"}, {1, 0, 0, 0, L"Подключение..."}, {2, 0, 0, 0, L"Отключен"},
        {3, 1, 4, 4, L"Подключен (1-4)"}, {3, 0, 0, 0, L"Подключен (Нет камер)"}, {4, 0, 0, 0, L"Ошибка сети"},
        {5, 0, 0, 0, L"Хост не найден"}, {6, 0, 0, 0, L"Harbrook не запущен"}, {7, 0, 0, 0, L"-"},
        {-1, 0, 0, 0, L"-"}, {3, 0, 0, 0, L"Пароль не принят", true},
    };
    std::vector<ServerState> states;
    for (const Case& c : cases) {
        ServerState state;
        state.host = "host";
        state.port = 5001;
        state.state = c.state;
        state.firstCamera = c.first;
        state.lastCamera = c.last;
        state.cameraCount = c.count;
        state.loginRefused = c.refused;
        states.push_back(state);
    }
    dialog_->FillServersList(states);
    ASSERT_EQ(Servers().GetItemCount(), static_cast<int>(states.size()));
    for (std::size_t i = 0; i < states.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Servers().GetItemText(static_cast<int>(i), 2), cases[i].text);
        EXPECT_EQ(Servers().GetItemText(static_cast<int>(i), 1), L"5001");
        EXPECT_EQ(Servers().GetItemData(static_cast<int>(i)), i);
    }
    // A shorter list leaves only its own rows.
    dialog_->FillServersList({states[0]});
    EXPECT_EQ(Servers().GetItemCount(), 1);
}

std::vector<ClientInfo> ClientsWithIds(const std::vector<int>& ids) {
    std::vector<ClientInfo> clients;
    // Each client comes from 127.0.0.id on port 1000; odd ids carry a password, and id % 3 gives
    // its type.
    for (int id : ids) clients.push_back({"127.0.0." + std::to_string(id), 1000, id % 2 ? "secret" : "", id, id % 3});
    return clients;
}

TEST_F(MainDialog, ClientsShowMaskTypeAndKeepSelectionOnTheirIds) {
    Open();
    dialog_->FillClientsList(ClientsWithIds({1, 2, 3, 4}));
    // A password shows as eight asterisks, and no password leaves the cell empty. Types 2 and 1
    // show names and type 0 an empty cell; each row's data is its client id.
    EXPECT_EQ(Clients().GetItemText(0, 1), L"********");
    EXPECT_EQ(Clients().GetItemText(1, 1), L"");
    EXPECT_EQ(Clients().GetItemText(1, 2), L"Mobile");
    EXPECT_EQ(Clients().GetItemText(0, 2), L"Orlavix");
    EXPECT_EQ(Clients().GetItemText(2, 2), L"");
    EXPECT_EQ(Clients().GetItemData(3), 4u);

    // Rows 1 and 3 hold ids 2 and 4.
    driver_.SelectRows(CVantrelDlg::kClientList, {1, 3});
    // Client 2 leaves: client 3 moves into the selected row 1, client 4 to row 2.
    dialog_->FillClientsList(ClientsWithIds({1, 3, 4}));
    std::vector<int> selected;
    for (int row = 0; row < Clients().GetItemCount(); ++row)
        if (Clients().GetItemState(row, ui::LVIS_SELECTED)) selected.push_back(row);
    // Selection follows ids, not rows: id 4, now on row 2, stays selected, while id 3 on row 1 is
    // not.
    EXPECT_EQ(selected, std::vector<int>{2});

    // The command works on the selected clients, so only client 4 is disconnected and logged.
    dialog_->RunClientCommand(CVantrelDlg::kMenuDisconnect);
    driver_.FireTimer(CVantrelDlg::kLogTimer);
    EXPECT_EQ(LogTexts(Log()), std::vector<std::wstring>{L"Принудительное отключение 127.0.0.4 (4)."});
}

TEST_F(MainDialog, ClientMenuOnlyWithSelectionAndNeverOnServers) {
    Open();
    dialog_->FillClientsList(ClientsWithIds({1, 2}));
    ServerState server;
    server.host = "h";
    dialog_->FillServersList({server});
    // With no selection the menu key opens nothing, server rows have no menu, and a right click on
    // a client row opens the client menu.
    driver_.MenuKey(CVantrelDlg::kClientList);
    EXPECT_FALSE(driver_.MenuIsOpen());
    driver_.RightClickRow(CVantrelDlg::kServerList, 0);
    EXPECT_FALSE(driver_.MenuIsOpen());
    driver_.RightClickRow(CVantrelDlg::kClientList, 1);
    ASSERT_TRUE(driver_.MenuIsOpen());
    EXPECT_EQ(driver_.Menu().menu.id, 135);
    driver_.DismissMenu();
}

TEST_F(MainDialog, IconisedAtStartGoesToTrayAndComesBack) {
    for (bool host : {true, false}) {
        SCOPED_TRACE(host);
        // Set before Open, so the window is made with or without a tray host.
        driver_.SetTrayHost(host);
        Open();
        driver_.Iconise();
        // The start timer moves the window once and is then no longer set.
        driver_.FireTimer(CVantrelDlg::kStartTimer);
        EXPECT_FALSE(driver_.TimerIsSet(CVantrelDlg::kStartTimer));
        EXPECT_EQ(driver_.TrayIconShown(), host);
        // With a tray host the iconised window hides behind the icon; without one it stays visible
        // and iconic.
        EXPECT_EQ(dialog_->IsWindowVisible(), !host);
        EXPECT_TRUE(dialog_->IsIconic());
        if (host) {
            // A double click brings the window back restored and removes the icon.
            driver_.ClickTrayIcon(ui::WM_LBUTTONDBLCLK);
            EXPECT_TRUE(dialog_->IsWindowVisible());
            EXPECT_FALSE(dialog_->IsIconic());
            EXPECT_FALSE(driver_.TrayIconShown());
        }
        dialog_->DestroyWindow();
    }
}

TEST_F(MainDialog, ExitShutsTheControllerDownWritesWindowSectionAndNextStartShowsIt) {
    const int port = testsupport::FindFreePortRun(5);
    WritePort(port);
    Open(LoopbackController());
    ASSERT_TRUE(AnswersHttp(port));
    // Clears Autoscroll so the saved value can be checked after the restart.
    driver_.Click(CVantrelDlg::kAutoscroll);
    driver_.Enter();  // "_" is the default button
    ASSERT_TRUE(driver_.TrayIconShown());
    driver_.ClickTrayIcon(ui::WM_RBUTTONDOWN);
    ASSERT_TRUE(driver_.MenuIsOpen());
    driver_.ChooseMenuItem(CVantrelDlg::kMenuExit);
    // The exit finishes through a posted message.
    driver_.DeliverPosted();
    EXPECT_FALSE(dialog_->IsOpen());
    EXPECT_EQ(dialog_->Controller(), nullptr);
    // With the controller gone, its listener no longer takes connections.
    EXPECT_TRUE(RefusesConnections(port));
    EXPECT_FALSE(driver_.TrayIconShown());
    const std::string text = ReadFile(folder_.File("settings.txt"));
    for (const char* line : {"xpos=0", "ypos=0", "xsize=0", "ysize=0", "maximized=0", "Autoscroll=0"}) {
        SCOPED_TRACE(line);
        EXPECT_NE(text.find(line), std::string::npos);
    }
    // A fresh window reads Autoscroll back unchecked.
    Open();
    EXPECT_EQ(dialog_->Item<ui::CheckBox>(CVantrelDlg::kAutoscroll).GetCheck(), 0);
}

// A registry that, as the servers begin to connect, logs a web client in and keeps the camera
// list its session was given.
class LoginAtConnect : public bridgetest::BridgeRegistry {
public:
    explicit LoginAtConnect(int port) : port_(port) {}
    // Called as the servers begin to connect. It logs in with any password, cuts the session id
    // out of the reply and asks for that session's cameras, keeping both replies under the lock
    // for Cameras().
    int ConnectAll() override {
        testsupport::LoopbackClient client(port_);
        const auto ask = [&](const std::string& target) {
            return testsupport::BodyOf(testsupport::Exchange(
                client, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", std::chrono::seconds(5)));
        };
        const std::string login = ask("/api/v1/session?password=any");
        const std::size_t at = login.find("\"id\":\"");
        // `"id":"` is six characters, so the id starts at at + 6 and runs to the next quote; with
        // no id, the camera request goes to an empty id.
        const std::string id = at == std::string::npos ? "" : login.substr(at + 6, login.find('"', at + 6) - at - 6);
        const std::string list = ask("/api/v1/session/" + id + "/cameras");
        std::lock_guard<std::mutex> lock(mutex);
        cameras = login + " " + list;
        return 0;
    }
    std::string Cameras() {
        std::lock_guard<std::mutex> lock(mutex);
        return cameras;
    }

private:
    int port_;
    std::string cameras;
};

// The start applies the renumbering before a client may log in or a server connects: a
// session made while the servers connect sees its cameras for its whole life.
TEST_F(MainDialog, ALoginAsTheServersConnectHasTheRenumberedCameras) {
    // A run of five free ports below the ephemeral range.
    const int port = testsupport::FindFreePortRunBelowEphemeral(5);
    WritePort(port);
    SettingsStorage storage(Wide(folder_.File("settings.txt")));
    ASSERT_TRUE(storage.WriteServers({{"127.0.0.1", "", 524288, 5001}}));
    // Stored renumbering: first external number 1 for server cameras 3 and 4.
    ASSERT_TRUE(storage.WriteCameraMappings({1, {3, 4}}));
    UserSettings users;
    // Password checks are off, so the login with any password is taken.
    users.checkPasswords = 0;
    ASSERT_TRUE(storage.WriteUsers(users));
    const auto registry = std::make_shared<LoginAtConnect>(port);
    Open(LoopbackController(registry));
    ASSERT_TRUE(DeliverUntil([&] { return !registry->Cameras().empty(); }));
    // The session sees the cameras under their renumbered 1 and 2.
    EXPECT_NE(registry->Cameras().find("\"cameras\":[1,2]"), std::string::npos) << registry->Cameras();
    dialog_->DestroyWindow();
}

TEST_F(MainDialog, FailedWriteAfterSaveIsLogged) {
    const std::uint16_t port = 6000;
    ASSERT_TRUE(SettingsStorage(Wide(folder_.File("settings.txt"))).WriteUShort(&port, "QELSettings", "Port"));
    const std::string sub = folder_.File("ro");
    std::filesystem::create_directory(sub);
    std::filesystem::copy_file(folder_.File("settings.txt"), sub + "/settings.txt");
    const bool logged = testsupport::RunWithReadOnlyFolder(sub, {sub + "/settings.txt"}, [&] {
        // A driver built with a callback that ignores its text.
        ui::TestDriver driver([](const std::string&) {});
        CVantrelDlg dialog(NoController, Wide(sub + "/"));
        driver.CreateModeless(dialog);
        // The script runs when the button below opens the dialog: it adds a server and saves.
        driver.ScriptModal("DialogZorSettings", [](ui::TestDriver& d, ui::Dialog&) {
            d.Type(DialogZorSettings::kAddress, L"host");
            d.Type(DialogZorSettings::kPassword, L"p");
            d.Click(DialogZorSettings::kAdd);
            d.Click(ui::IDOK);
        });
        // The file is made read-only only now, after the window has opened, so the write after the
        // dialog's OK fails.
        std::filesystem::permissions(sub + "/settings.txt", std::filesystem::perms::owner_read);
        driver.Click(CVantrelDlg::kServers);
        LogEntry entry;
        // Drains the log, marking each entry as shown, until a level-1 entry names settings.txt.
        while (NextLogEntry(&entry)) {
            SetLastShownLogSequence(entry.sequence);
            if (entry.level == 1 && entry.text.find("settings.txt") != std::string::npos) return true;
        }
        return false;
    });
    EXPECT_TRUE(logged);
}

// The program runs on the defaults then: the operator is told why, and the file is kept as
// it was, also when it has become readable by the end.
TEST_F(MainDialog, AnUnreadableSettingsFileIsReportedOnceAndNeverWritten) {
    const std::string path = folder_.File("settings.txt");
    const std::string later = "[QELSettings]\r\nPort=6000\r\n";
    // Each case makes the file unreadable in its own way. mend, when set, makes it valid before
    // the window ends, so any write at the end would show in the file's text.
    const struct {
        const char* name;
        std::function<void()> make;
        const char* reason;
        std::function<void()> mend;  // before the end; empty: it stays as made
    } cases[] = {
        {"over the size limit",
         [&] { std::ofstream(path, std::ios::binary) << ";" << std::string(platform::kMaxConfigFileBytes, 'x'); },
         "larger than", [&] { std::ofstream(path, std::ios::binary | std::ios::trunc) << later; }},
        {"a folder in its place", [&] { std::filesystem::create_directory(path); }, "not a regular file", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all also clears a folder left by the previous case.
        std::filesystem::remove_all(path);
        c.make();
        ResetEventLogForTests();
        ::testing::internal::CaptureStderr();
        Open();
        int logged = 0;
        LogEntry entry;
        while (NextLogEntry(&entry)) {
            SetLastShownLogSequence(entry.sequence);
            // Counts level-1 entries naming both the path and the reason; exactly one is expected.
            if (entry.level == 1 && entry.text.find(path) != std::string::npos &&
                entry.text.find(c.reason) != std::string::npos)
                ++logged;
        }
        // Mended before the window ends, so a write at the end would replace `later`.
        if (c.mend) c.mend();
        dialog_->DestroyWindow();
        const std::string errors = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(logged, 1);
        // stderr gets exactly one line, naming the path and the reason.
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
        EXPECT_NE(errors.find(path), std::string::npos) << errors;
        EXPECT_NE(errors.find(c.reason), std::string::npos) << errors;
        if (c.mend)
            EXPECT_EQ(ReadFile(path), later);
        else
            EXPECT_TRUE(std::filesystem::is_directory(path));
    }
}

TEST_F(MainDialog, BlockingSelectedRowsHitsTheirOwnClients) {
    const int port = testsupport::FindFreePortRun(5);
    WritePort(port);
    Open(LoopbackController());
    driver_.FireTimer(CVantrelDlg::kLogTimer);
    ASSERT_NE(dialog_->Controller(), nullptr) << (Log().GetCount() ? Log().GetText(0) : L"");
    std::vector<int> sockets;
    for (int k = 2; k <= 7; ++k) sockets.push_back(ConnectFrom("127.0.0." + std::to_string(k), port));
    for (int fd : sockets) ASSERT_GE(fd, 0);
    const auto deadline = Clock::now() + testsupport::Scaled(std::chrono::seconds(5));
    // A client appears on its login or on a refresh; these have not logged in.
    while (Clients().GetItemCount() < 6 && Clock::now() < deadline) {
        dialog_->ClientsChanged();
        driver_.DeliverPosted();
        std::this_thread::yield();
    }
    ASSERT_EQ(Clients().GetItemCount(), 6);
    driver_.FireTimer(CVantrelDlg::kLogTimer);
    // Clears the log so only lines from the block are read.
    Log().ResetContent();

    driver_.SelectRows(CVantrelDlg::kClientList, {2, 4, 5});
    std::vector<std::wstring> expected;
    // Expected lines are built before blocking, since blocked clients then leave their rows.
    for (int row : {2, 4, 5})
        expected.push_back(L"Блокировка " + Clients().GetItemText(row, 0) + L" (" +
                           std::to_wstring(Clients().GetItemData(row)) + L").");
    driver_.RightClickRow(CVantrelDlg::kClientList, 2);
    // The block hits every selected row (2, 4 and 5), not only the row clicked.
    driver_.ChooseMenuItem(CVantrelDlg::kMenuBlock);
    driver_.FireTimer(CVantrelDlg::kLogTimer);
    std::vector<std::wstring> blockLines;
    for (const std::wstring& text : LogTexts(Log()))
        if (text.rfind(L"Блокировка ", 0) == 0) blockLines.push_back(text);
    EXPECT_EQ(blockLines, expected);

    std::vector<BlockEntry> blocks;
    SettingsStorage(Wide(folder_.File("settings.txt"))).ReadUserActions(&blocks);
    ASSERT_EQ(blocks.size(), 3u);
    // Each of the three saved blocks lasts 3650 days.
    for (const BlockEntry& block : blocks) EXPECT_EQ(block.duration, 3650);
    // The blocked clients drop out; up to five more seconds past the first deadline are allowed.
    while (Clients().GetItemCount() != 3 && Clock::now() < deadline + std::chrono::seconds(5)) {
        driver_.DeliverPosted();
        std::this_thread::yield();
    }
    EXPECT_EQ(Clients().GetItemCount(), 3);
    for (int fd : sockets) close(fd);
    dialog_->DestroyWindow();
}


// The three settings buttons over the real controller and registry, with a test video server
// of four cameras in the process.
class MainDialogButtons : public MainDialog {
protected:
    // A test video server with password "server" is started before the window opens on a run of
    // five free ports below the ephemeral range.
    void SetUp() override {
        MainDialog::SetUp();
        testserver::ServerOptions options;
        options.password = "server";
        server_ = std::make_unique<testserver::TestVideoServer>(options);
        ASSERT_TRUE(server_->Start());
        port_ = testsupport::FindFreePortRunBelowEphemeral(5);
        WritePort(port_);
        registry_ = maintest::RealRegistry();
        Open(LoopbackController(registry_));
        ASSERT_NE(dialog_->Controller(), nullptr);
    }
    void TearDown() override {
        // The window is closed before the registry is released and the server stopped.
        if (dialog_) dialog_->DestroyWindow();
        registry_.reset();
        server_->Stop();
    }

    // The server dialog adds the test server and saves.
    void AddTestServer() {
        // The script is registered before the click that opens the dialog; the port field is
        // cleared before the server's port is typed.
        const std::wstring port = std::to_wstring(server_->Port());
        driver_.ScriptModal("DialogZorSettings", [port](ui::TestDriver& d, ui::Dialog&) {
            d.Type(DialogZorSettings::kAddress, L"127.0.0.1");
            d.ClearEdit(DialogZorSettings::kPort);
            d.Type(DialogZorSettings::kPort, port);
            d.Type(DialogZorSettings::kPassword, L"server");
            d.Click(DialogZorSettings::kAdd);
            d.Click(ui::IDOK);
        });
        driver_.Click(CVantrelDlg::kServers);
    }
    bool ServerShows(const std::wstring& status) {
        // True once the list holds the one server with the given status text, within
        // DeliverUntil's wait.
        return DeliverUntil([&] { return Servers().GetItemCount() == 1 && Servers().GetItemText(0, 2) == status; });
    }
    SettingsStorage Storage() { return SettingsStorage(Wide(folder_.File("settings.txt"))); }

    std::unique_ptr<testserver::TestVideoServer> server_;
    std::shared_ptr<ZORLinker> registry_;
    int port_ = 0;
};

TEST_F(MainDialogButtons, ServersDialogWritesTheServerAndConnectsIt) {
    EXPECT_EQ(Servers().GetItemCount(), 0);
    AddTestServer();
    std::vector<ServerSettingsEntry> servers;
    Storage().ReadServers(&servers);
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0].host, "127.0.0.1");
    EXPECT_EQ(servers[0].port, server_->Port());
    EXPECT_TRUE(ServerShows(L"Подключен (1-4)")) << (Servers().GetItemCount() ? Servers().GetItemText(0, 2) : L"");
    EXPECT_EQ(Servers().GetItemText(0, 0), L"127.0.0.1");
    EXPECT_EQ(Servers().GetItemText(0, 1), std::to_wstring(server_->Port()));
}

TEST_F(MainDialogButtons, CamerasDialogListsTheServersCamerasAndAppliesTheMapping) {
    AddTestServer();
    ASSERT_TRUE(ServerShows(L"Подключен (1-4)"));
    // Stored before the dialog opens, so the dialog starts from first 7 and {3}.
    ASSERT_TRUE(Storage().WriteCameraMappings({7, {3}}));
    std::vector<std::wstring> listed;
    driver_.ScriptModal("DialogCameraMappings", [&](ui::TestDriver& d, ui::Dialog& dialog) {
        auto& available = dialog.Item<ui::ListView>(DialogCameraMappings::kAvailableList);
        for (int row = 0; row < available.GetItemCount(); ++row) listed.push_back(available.GetItemText(row, 0));
        // Rows 3 and 1 are cameras 4 and 2; the saved {3, 2, 4} shows they are appended in row
        // order, not selection order.
        d.SelectRows(DialogCameraMappings::kAvailableList, {3, 1});
        d.Click(DialogCameraMappings::kAddSelected);
        d.Click(ui::IDOK);
    });
    driver_.Click(CVantrelDlg::kCameras);
    EXPECT_EQ(listed, (std::vector<std::wstring>{L"1", L"2", L"3", L"4"}));

    CameraMappingSettings written;
    Storage().ReadCameraMappings(&written);
    EXPECT_EQ(written.first, 7);
    ASSERT_EQ(written.cameras, (std::vector<int>{3, 2, 4}));
    std::vector<interfaces::CameraMappingEntry> applied;
    // The controller has the saved list applied: entry i maps server camera written[i] to client
    // number 7 + i.
    ASSERT_TRUE(dialog_->Controller()->GetCameraMapping(applied));
    ASSERT_EQ(applied.size(), 3u);
    for (std::size_t i = 0; i < applied.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(applied[i].serverCamera, written.cameras[i]);
        EXPECT_EQ(applied[i].clientNumber, 7 + static_cast<int>(i));
    }
}

TEST_F(MainDialogButtons, NetworkDialogPortChangeMovesTheListener) {
    ASSERT_TRUE(AnswersHttp(port_));
    int moved = testsupport::FindFreePortRunBelowEphemeral(5);
    while (std::abs(moved - port_) < 5) moved = testsupport::FindFreePortRunBelowEphemeral(5);
    driver_.ScriptModal("DialogConnectionsSettings", [moved](ui::TestDriver& d, ui::Dialog&) {
        d.ClearEdit(DialogConnectionsSettings::kPort);
        d.Type(DialogConnectionsSettings::kPort, std::to_wstring(moved));
        d.Click(ui::IDOK);
    });
    driver_.Click(CVantrelDlg::kSettings);
    unsigned written = 0;
    Storage().ReadPort(&written);
    EXPECT_EQ(written, static_cast<unsigned>(moved));
    EXPECT_TRUE(AnswersHttp(moved));
    // The old pool lets its ports go once its last user has dropped it.
    EXPECT_TRUE(DeliverUntil([&] { return RefusesConnections(port_); }, std::chrono::seconds(5)));
}

// Every way the window is told to close, as its sender gives it.
enum class Stop { Signal, Exit, CloseBox };

// Three video servers that take the connection and never answer: the window opens at once and
// shows them connecting, and each way of closing it ends it, with its controller and every
// wait on those servers, within 5 s, [Window] written.
class MainDialogBesideSilentServers : public MainDialog, public ::testing::WithParamInterface<Stop> {};

TEST_P(MainDialogBesideSilentServers, OpensAtOnceAndEveryStopEndsItSoon) {
    using namespace std::chrono_literals;
    // Three silent servers, listed in settings.txt beside the window's port.
    testsupport::SilentServers silent(3);
    std::vector<ServerSettingsEntry> servers;
    for (const int port : silent.ports) servers.push_back({"127.0.0.1", "", 524288, port});
    const int port = testsupport::FindFreePortRunBelowEphemeral(5);
    WritePort(port);
    ASSERT_TRUE(SettingsStorage(Wide(folder_.File("settings.txt"))).WriteServers(servers));
    auto registry = maintest::RealRegistry();
    const auto start = Clock::now();
    Open(LoopbackController(registry));
    // Well below the 10 s receive time-out that waiting for a silent server would cost.
    EXPECT_LE(Clock::now() - start, 5s) << "the window's start waited for the servers";
    ASSERT_NE(dialog_->Controller(), nullptr);
    // The stop comes once the servers are being talked to, and the list shows them connecting.
    for (auto& peer : silent.peers) ASSERT_TRUE(peer->Accept());
    // All three rows must show the connecting text before the stop.
    EXPECT_TRUE(DeliverUntil([&] {
        if (Servers().GetItemCount() != 3) return false;
        for (int row = 0; row < 3; ++row)
            if (Servers().GetItemText(row, 2) != L"Подключение...") return false;
        return true;
    }));
    const auto stop = Clock::now();
    // Signal posts kClose through the window's poster, Exit goes to the tray and chooses exit from
    // its menu, and CloseBox uses the window's close box.
    switch (GetParam()) {
    case Stop::Signal:
        dialog_->GetPoster()->Post(CVantrelDlg::kClose);
        driver_.DeliverPosted();
        break;
    case Stop::Exit:
        driver_.Enter();  // to the tray, whose menu holds the command
        driver_.ClickTrayIcon(ui::WM_RBUTTONDOWN);
        driver_.ChooseMenuItem(CVantrelDlg::kMenuExit);
        driver_.DeliverPosted();
        break;
    case Stop::CloseBox: driver_.CloseBox(); break;
    }
    // Timed from the stop to the window's end, controller included.
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stop);
    EXPECT_FALSE(dialog_->IsOpen());
    EXPECT_EQ(dialog_->Controller(), nullptr);
    EXPECT_LE(took.count(), 5000) << "ms from the stop to the window's end";
    EXPECT_NE(ReadFile(folder_.File("settings.txt")).find("[Window]"), std::string::npos);
}

// Names each instance after its Stop value.
INSTANTIATE_TEST_SUITE_P(Stops, MainDialogBesideSilentServers,
                         ::testing::Values(Stop::Signal, Stop::Exit, Stop::CloseBox), [](const auto& info) {
                             return std::string(info.param == Stop::Signal ? "Signal"
                                                : info.param == Stop::Exit ? "Exit"
                                                                           : "CloseBox");
                         });

}  // namespace
