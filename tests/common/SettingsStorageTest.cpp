/*
 * Tests SettingsStorage against real files in a temporary folder. Each case writes INI-style text,
 * reads the sections through the storage's Read methods and, for writers, checks the bytes left in
 * the file. Describe flattens each settings type into one string so a single comparison covers
 * every field. The Servers, Users and Blocks helpers start from stale content, which proves a read
 * replaces instead of appending. Coverage spans defaults for a missing file, parsing edge cases,
 * foreign lines and CR LF kept on rewrite, one rewrite per section writer, the process-wide path,
 * and passwords kept out of stderr and the event log.
 */
#include "common/EventLog.h"
#include "common/SettingsStorage.h"
#include "platform/AtomicFile.h"
#include "platform/PrivateProfile.h"
#include "platform/Text.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using testsupport::ReadBytes;
using testsupport::TempFolder;
using testsupport::WriteBytes;
using testsupport::WriteReadOnlyFile;

std::string Describe(const std::vector<int>& numbers) {
    std::string text = "{";
    // Each number is followed by a comma, so an empty list reads {} and one element reads {4,}.
    for (int n : numbers) text += std::to_string(n) + ",";
    return text + "}";
}

std::string Describe(const std::vector<ServerSettingsEntry>& servers) {
    std::string text;
    for (const auto& s : servers)
        text += s.host + "|" + s.password + "|" + std::to_string(s.traffic) + "|" + std::to_string(s.port) + ";";
    return text;
}

std::string Describe(const UserSettings& users) {
    // Format checkPasswords/jpegQuality: then per user password|allCameras{cameras} followed by
    // archive, tele, state and other as digits; for example list|0{4,7,9,}1011 has archive 1, tele
    // 0, state 1 and other 1.
    std::string text = std::to_string(users.checkPasswords) + "/" + std::to_string(users.jpegQuality) + ":";
    for (const auto& u : users.users)
        text += u.password + "|" + std::to_string(u.allCameras) + Describe(u.cameras) + std::to_string(u.archive) +
                std::to_string(u.tele) + std::to_string(u.state) + std::to_string(u.other) + ";";
    return text;
}

std::string Describe(const std::vector<BlockEntry>& blocks) {
    std::string text;
    char numbers[64];
    for (const auto& b : blocks) {
        // Eight decimals, the precision the written file uses, so doubles compare as text.
        std::snprintf(numbers, sizeof numbers, "|%d|%.8f|%.8f;", b.action, b.start, b.duration);
        text += b.host + numbers;
    }
    return text;
}

std::string Describe(const WindowSettings& w) {
    return std::to_string(w.xpos) + "," + std::to_string(w.ypos) + "," + std::to_string(w.xsize) + "," +
           std::to_string(w.ysize) + "," + std::to_string(w.maximized) + "," + std::to_string(w.autoscroll);
}

std::vector<ServerSettingsEntry> Servers(SettingsStorage& storage) {
    // Starts with a stale entry, so a read that appended instead of replacing would show it.
    std::vector<ServerSettingsEntry> servers{{"stale", "", 1, 1}};
    EXPECT_TRUE(storage.ReadServers(&servers));
    return servers;
}

UserSettings Users(SettingsStorage& storage) {
    UserSettings users;
    // A blank user and CheckPasswords 7 must both be replaced by the read.
    users.users.push_back({});
    users.checkPasswords = 7;
    EXPECT_TRUE(storage.ReadUsers(&users));
    return users;
}

std::vector<BlockEntry> Blocks(SettingsStorage& storage) {
    std::vector<BlockEntry> blocks{{"stale", 1, 0, 0}};
    EXPECT_TRUE(storage.ReadUserActions(&blocks));
    return blocks;
}

void ExpectMappings(SettingsStorage& storage, bool result, int first, const std::vector<int>& cameras) {
    // Starts at 77 with {1,2}, so a failing read can be seen resetting to first 1 with no cameras.
    CameraMappingSettings mappings{77, {1, 2}};
    EXPECT_EQ(storage.ReadCameraMappings(&mappings), result);
    EXPECT_EQ(mappings.first, first);
    EXPECT_EQ(Describe(mappings.cameras), Describe(cameras));
}

void ExpectPort(SettingsStorage& storage, bool result, unsigned expected) {
    // Starts at 1, so a default of 5005 shows the read wrote it.
    unsigned port = 1;
    EXPECT_EQ(storage.ReadPort(&port), result);
    EXPECT_EQ(port, expected);
}

struct StorageCase {
    const char* name;
    const char* file;  // null: there is no file
    std::function<void(SettingsStorage&, const std::string& path)> check;
};

// Each case gives file content, or none, plus a check run against a fresh storage on that file.
const StorageCase kCases[] = {
    {"a missing file gives every default", nullptr,
     [](SettingsStorage& s, const std::string&) {
         WindowSettings window{9, 9, 9, 9, 9, 9};
         EXPECT_TRUE(s.ReadWindow(&window));
         // The window defaults to zeros with Autoscroll 1, and users default to CheckPasswords 1
         // and JpegQuality 65; camera mappings and port report false but still fill their
         // defaults.
         EXPECT_EQ(Describe(window), "0,0,0,0,0,1");
         EXPECT_EQ(Describe(Servers(s)), "");
         EXPECT_EQ(Describe(Users(s)), "1/65:");
         ExpectMappings(s, false, 1, {});
         EXPECT_EQ(Describe(Blocks(s)), "");
         ExpectPort(s, false, 5005);
     }},
    {"server sections 3 and 7, one without Host, zeros take the defaults",
     "[Server3]\nHost=a\nUserName=pw\nTraffic=0\nPort=0\n"
     "[Server5]\nUserName=orphan\nPort=1\n"
     "[Server7]\nHost=b\nTraffic=1000\nPort=6001\n"
     "[Server31]\nHost=never read\n",
     [](SettingsStorage& s, const std::string&) {
         // Server3's zero Traffic and Port become 524288 and 5001, Server5 has no Host and is
         // skipped, and Server31 is never read.
         EXPECT_EQ(Describe(Servers(s)), "a|pw|524288|5001;b||1000|6001;");
     }},
    {"three servers written after five leave no trace of the other two",
     "[Server0]\nHost=h0\n[Server1]\nHost=h1\n[Server2]\nHost=h2\n[Server3]\nHost=h3\n[Server4]\nHost=h4\n"
     "[Other]\nkeep=1\n",
     [](SettingsStorage& s, const std::string& path) {
         ASSERT_EQ(Servers(s).size(), 5u);
         // Writing three servers must remove Server3 and Server4 and keep the foreign [Other]
         // section, now with CR LF endings.
         s.WriteServers({{"n0", "p0", 1, 2}, {"n1", "", 3, 4}, {"n2", "p2", 524288, 5001}});
         EXPECT_EQ(Describe(Servers(s)), "n0|p0|1|2;n1||3|4;n2|p2|524288|5001;");
         const std::string file = ReadBytes(path);
         EXPECT_EQ(file.find("Server3"), std::string::npos);
         EXPECT_EQ(file.find("h4"), std::string::npos);
         EXPECT_NE(file.find("[Other]\r\nkeep=1\r\n"), std::string::npos);
     }},
    {"users: empty password skipped, all cameras, camera lists ending at a 0",
     "[QELUserSettings]\nCheckPasswords=5\nJpegQuality=500\n"
     "[QELUser0]\nPassword=\nAllowedAllCameras=1\nAllowedArchive=1\n"
     "[QELUser1]\nPassword=all\nAllowedAllCameras=1\nAllowedCameras=4 7 \nAllowedTele=1\n"
     "[QELUser2]\nPassword=list\nAllowedCameras=4 7 9 \nAllowedArchive=1\nAllowedState=1\nAllowedOther=1\n"
     "[QELUser3]\nPassword=zero\nAllowedCameras=4 0 9\n"
     "[QELUser4]\nPassword=spaced\nAllowedCameras=3  -5 x 8\n",
     [](SettingsStorage& s, const std::string& path) {
         // The user with an empty password is dropped, JpegQuality 500 is kept and CheckPasswords
         // 5 reads as 1. A user with all cameras keeps no list, and a list ends at a 0 or at a
         // non-number token, so "3  -5 x 8" gives {3,-5}.
         const std::string expected = "1/500:all|1{}0100;list|0{4,7,9,}1011;zero|0{4,}0000;spaced|0{3,-5,}0000;";
         const UserSettings users = Users(s);
         EXPECT_EQ(Describe(users), expected);
         s.WriteUsers(users);
         EXPECT_EQ(Describe(Users(s)), expected);
         // After the rewrite, QELUser0 holds the first kept user, who has all cameras, so no
         // AllowedCameras key is written and the flag keys follow in this order.
         const auto keys = platform::PrivateProfile(path).KeyNames("QELUser0");
         EXPECT_EQ(keys, (std::vector<std::string>{"Password", "AllowedAllCameras", "AllowedArchive", "AllowedTele",
                                                   "AllowedState", "AllowedOther"}));
         std::string cameras;
         // Quoted on writing, so the trailing blank survives the reader's trimming.
         EXPECT_EQ(s.ReadString(&cameras, "QELUser1", "AllowedCameras"), 6u);
         EXPECT_EQ(cameras, "4 7 9 ");
         // Four users remain after the empty password is dropped, so the old QELUser4 section must
         // be gone.
         EXPECT_EQ(ReadBytes(path).find("QELUser4"), std::string::npos);
     }},
    {"CheckPasswords of letters reads as 0", "[QELUserSettings]\nCheckPasswords=yes\n",
     [](SettingsStorage& s, const std::string&) { EXPECT_EQ(Describe(Users(s)), "0/65:"); }},
    {"Cams keeps a 0 and First 2048 is accepted", "[CameraMappings2]\nFirst=2048\nCams=4 0 9 \n",
     [](SettingsStorage& s, const std::string&) {
         // A 0 stays inside a mapping list, unlike in user lists, and 2048 is accepted for First;
         // First 0, 2049 or missing make the whole read fail with the defaults.
         ExpectMappings(s, true, 2048, {4, 0, 9});
         s.WriteCameraMappings({5, {1, 0, 3}});
         ExpectMappings(s, true, 5, {1, 0, 3});
     }},
    {"First 0", "[CameraMappings2]\nFirst=0\nCams=4 5\n",
     [](SettingsStorage& s, const std::string&) { ExpectMappings(s, false, 1, {}); }},
    {"First 2049", "[CameraMappings2]\nFirst=2049\nCams=4 5\n",
     [](SettingsStorage& s, const std::string&) { ExpectMappings(s, false, 1, {}); }},
    {"First missing", "[CameraMappings2]\nCams=4 5\n",
     [](SettingsStorage& s, const std::string&) { ExpectMappings(s, false, 1, {}); }},
    {"an Action with three fields is skipped and not written back",
     "[QELUserAction]\nAction0=10.0.0.1 1 46000.5 0.25\nAction1=10.0.0.2 1 46000.5\nAction7=10.0.0.3 1 1 2\n"
     "Other=kept\n",
     [](SettingsStorage& s, const std::string& path) {
         const auto blocks = Blocks(s);
         // The three-field Action1 is skipped and Action7 is still read despite the gap in
         // numbering; the rewrite keeps Other first and renumbers the entries as Action0 and
         // Action1.
         EXPECT_EQ(Describe(blocks), "10.0.0.1|1|46000.50000000|0.25000000;10.0.0.3|1|1.00000000|2.00000000;");
         s.WriteUserActions(blocks);
         EXPECT_EQ(ReadBytes(path),
                   "[QELUserAction]\r\nOther=kept\r\nAction0=10.0.0.1 1 46000.50000000 0.25000000\r\n"
                   "Action1=10.0.0.3 1 1.00000000 2.00000000\r\n");
     }},
    {"a long host round-trips instead of coming back cut", nullptr,
     [](SettingsStorage& s, const std::string&) {
         // A 300-character host and a duration of 1e300 must survive the write and read unchanged.
         const std::vector<BlockEntry> blocks{{std::string(300, 'h'), 1, 46000.125, 1e300}, {"b", 1, 1, 2}};
         s.WriteUserActions(blocks);
         EXPECT_EQ(Describe(Blocks(s)), Describe(blocks));
     }},
    {"port 0", "[QELSettings]\nPort=0\n", [](SettingsStorage& s, const std::string&) { ExpectPort(s, false, 5005); }},
    {"port of letters", "[QELSettings]\nPort=abc\n",
     [](SettingsStorage& s, const std::string&) { ExpectPort(s, false, 5005); }},
    {"port 6000", "[QELSettings]\nPort= 6000x\n",
     [](SettingsStorage& s, const std::string&) {
         // A leading blank and trailing letters around 6000 still read as 6000, while 0 or letters
         // fail with the default 5005.
         ExpectPort(s, true, 6000);
         const std::uint16_t port = 65535;
         // 65535, the largest uint16 port, is written and read back.
         EXPECT_TRUE(s.WriteUShort(&port, "QELSettings", "Port"));
         ExpectPort(s, true, 65535);
     }},
    {"window through the wide functions", "[window]\nXPOS=-5\nmaximized=1\nAutoscroll=0\n",
     [](SettingsStorage& s, const std::string& path) {
         WindowSettings window;
         s.ReadWindow(&window);
         // XPOS and Autoscroll are found despite their spelling, missing keys read as 0, and
         // Autoscroll 0 overrides its default of 1.
         EXPECT_EQ(Describe(window), "-5,0,0,0,1,0");
         const WindowSettings next{1, 2, 3, 4, 0, 1};
         s.WriteWindow(&next);
         s.ReadWindow(&window);
         EXPECT_EQ(Describe(window), "1,2,3,4,0,1");
         // Existing keys are updated in place with their spelling kept, and missing keys are
         // appended after them.
         EXPECT_EQ(ReadBytes(path), "[window]\r\nXPOS=1\r\nmaximized=0\r\nAutoscroll=1\r\nypos=2\r\nxsize=3\r\nysize=4\r\n");
     }},
};

// Each section writer reads the file once and rewrites it once, so a crash or a refused write
// never leaves the section half done; a rewrite that fails gives false and leaves the file.
TEST(SettingsStorage, SectionWritersRewriteOnceAndSayWhenTheyCannot) {
    std::vector<BlockEntry> blocks;
    for (int k = 0; k < 300; ++k) blocks.push_back({"10.0.0." + std::to_string(k), 1, 46000.5, 0.25});
    UserSettings users;
    users.users.push_back({"pw", 0, {4, 7}, 1, 0, 1, 0});
    const WindowSettings window{1, 2, 3, 4, 0, 1};
    struct Case {
        const char* name;
        std::function<bool(SettingsStorage&)> write;
    };
    const Case cases[] = {
        {"servers", [](SettingsStorage& s) { return s.WriteServers({{"a", "p", 1, 2}, {"b", "", 3, 4}}); }},
        {"users", [&](SettingsStorage& s) { return s.WriteUsers(users); }},
        {"camera mappings", [](SettingsStorage& s) { return s.WriteCameraMappings({5, {1, 2, 3}}); }},
        {"300 blocks", [&](SettingsStorage& s) { return s.WriteUserActions(blocks); }},
        {"window", [&](SettingsStorage& s) { return s.WriteWindow(&window); }},
    };
    // static, so the capture-free lambda can count each time a rewrite passes the replace point.
    static int rewrites = 0;
    platform::SetReplaceCrashPointForTests([] { ++rewrites; });
    // The file already has actions, a server and a window, so every writer has an existing section
    // to replace.
    const std::string before = "[QELUserAction]\r\nAction0=10.1.1.1 1 46000.50000000 0.25000000\r\n"
                               "[Server0]\r\nHost=old\r\n[Window]\r\nxpos=9\r\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string path = folder.File("settings.txt");
        WriteBytes(path, before);
        SettingsStorage storage(platform::Utf8ToWide(path));
        rewrites = 0;
        EXPECT_TRUE(c.write(storage));
        // Even 300 blocks mean exactly one rewrite and not one per entry.
        EXPECT_EQ(rewrites, 1);
        EXPECT_NE(ReadBytes(path), before);

        // With the file read-only, the writer must return false and leave the bytes as they were.
        WriteReadOnlyFile(path, before);
        EXPECT_FALSE(c.write(storage));
        EXPECT_EQ(ReadBytes(path), before);
    }
    // Clears the hook so that later tests are not counted.
    platform::SetReplaceCrashPointForTests(nullptr);
}

TEST(SettingsStorage, EdgeCasesOfEverySection) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string path = folder.File("settings.txt");
        if (c.file) WriteBytes(path, c.file);
        SettingsStorage storage(platform::Utf8ToWide(path));
        c.check(storage, path);
    }
}

// A file as the Windows program leaves it: CP1251, CR LF, padded and quoted values, an
// operator's comments and a section of some other tool.
const char kWindowsFile[] =
    "; Настройки шлюза\r\n"
    "[Window]\r\n"
    "xpos=100\r\n"
    "ypos=50\r\n"
    "xsize=800\r\n"
    "ysize=600\r\n"
    "maximized=0\r\n"
    "Autoscroll=1\r\n"
    "\r\n"
    "[Server0]\r\n"
    "Host=  192.168.1.10  \r\n"
    "UserName=\"Пароль сервера\"\r\n"
    "Traffic=262144\r\n"
    "Port=5001\r\n"
    "\r\n"
    "[Чужая секция]\r\n"
    "; комментарий оператора\r\n"
    "Ключ = значение с пробелами  \r\n"
    "строка без знака равенства\r\n"
    "\r\n"
    "[QELUserSettings]\r\n"
    "CheckPasswords=1\r\n"
    "JpegQuality=80\r\n"
    "[QELUser0]\r\n"
    "Password=Секрет\r\n"
    "AllowedAllCameras=0\r\n"
    "AllowedCameras=1 2 3 \r\n"
    "AllowedArchive=1\r\n"
    "AllowedTele=0\r\n"
    "AllowedState=1\r\n"
    "AllowedOther=0\r\n"
    "[CameraMappings2]\r\n"
    "First=10\r\n"
    "Cams=3 1 2 \r\n"
    "[QELUserAction]\r\n"
    "Action0=10.1.1.1 1 46372.50000000 0.04166667\r\n"
    "[QELSettings]\r\n"
    "Port=5005\r\n";

// Every section is read, written back through its own writer, then read again and compared with
// the first read.
TEST(SettingsStorage, WindowsFileReadAndRewrittenWithEveryForeignLine) {
    TempFolder folder;
    const std::string path = folder.File("settings.txt");
    WriteBytes(path, kWindowsFile);
    SettingsStorage storage(platform::Utf8ToWide(path));

    WindowSettings window;
    storage.ReadWindow(&window);
    const auto servers = Servers(storage);
    const auto users = Users(storage);
    CameraMappingSettings mappings;
    EXPECT_TRUE(storage.ReadCameraMappings(&mappings));
    const auto blocks = Blocks(storage);
    unsigned port = 0;
    EXPECT_TRUE(storage.ReadPort(&port));

    EXPECT_EQ(Describe(window), "100,50,800,600,0,1");
    // The Host padding is trimmed and the quotes around UserName are removed.
    EXPECT_EQ(Describe(servers), "192.168.1.10|Пароль сервера|262144|5001;");
    EXPECT_EQ(Describe(users), "1/80:Секрет|0{1,2,3,}1010;");
    EXPECT_EQ(mappings.first, 10);
    EXPECT_EQ(Describe(mappings.cameras), "{3,1,2,}");
    EXPECT_EQ(Describe(blocks), "10.1.1.1|1|46372.50000000|0.04166667;");
    EXPECT_EQ(port, 5005u);

    storage.WriteWindow(&window);
    storage.WriteServers(servers);
    storage.WriteUsers(users);
    storage.WriteCameraMappings(mappings);
    storage.WriteUserActions(blocks);
    const std::uint16_t port16 = 5005;
    storage.WriteUShort(&port16, "QELSettings", "Port");

    const std::string rewritten = ReadBytes(path);
    // The leading comment and the foreign section, including its comment, padded key and line
    // without '=', must survive byte for byte.
    for (const char* foreign : {"; Настройки шлюза\r\n[Window]\r\n",
                                "\r\n[Чужая секция]\r\n; комментарий оператора\r\n"
                                "Ключ = значение с пробелами  \r\nстрока без знака равенства\r\n\r\n"}) {
        SCOPED_TRACE(foreign);
        EXPECT_NE(rewritten.find(foreign), std::string::npos);
    }
    EXPECT_NE(rewritten.find("Password=Секрет\r\n"), std::string::npos);  // CP1251 bytes, unchanged
    // Every LF in the rewritten file must follow a CR.
    for (std::size_t i = rewritten.find('\n'); i != std::string::npos; i = rewritten.find('\n', i + 1))
        ASSERT_EQ(rewritten[i - 1], '\r') << "line end at " << i;

    WindowSettings windowAgain;
    storage.ReadWindow(&windowAgain);
    CameraMappingSettings mappingsAgain;
    storage.ReadCameraMappings(&mappingsAgain);
    EXPECT_EQ(Describe(windowAgain), Describe(window));
    EXPECT_EQ(Describe(Servers(storage)), Describe(servers));
    EXPECT_EQ(Describe(Users(storage)), Describe(users));
    EXPECT_EQ(Describe(mappingsAgain.cameras), Describe(mappings.cameras));
    EXPECT_EQ(Describe(Blocks(storage)), Describe(blocks));
}

TEST(SettingsStorage, ProcessWidePathAndItsFolder) {
    // A trailing slash is not doubled, and an empty folder means the current one.
    EXPECT_EQ(SettingsPathInFolder(L"/opt/vantrel/"), L"/opt/vantrel/settings.txt");
    EXPECT_EQ(SettingsPathInFolder(L"/opt/vantrel"), L"/opt/vantrel/settings.txt");
    EXPECT_EQ(SettingsPathInFolder(L""), L"./settings.txt");

    TempFolder folder;
    const std::wstring path = SettingsPathInFolder(platform::Utf8ToWide(folder.Path()));
    SetSettingsPath(path);
    EXPECT_EQ(GetSettingsPath(), path);
    const std::uint16_t port = 6001;
    // A default-constructed storage writes to the process-wide path; after that path is cleared, a
    // storage given the same path explicitly must see the port.
    EXPECT_TRUE(SettingsStorage().WriteUShort(&port, "QELSettings", "Port"));
    SetSettingsPath(L"");
    SettingsStorage explicitPath(path);
    ExpectPort(explicitPath, true, 6001);
}

TEST(SettingsStorage, PasswordsNeverReachTheLogOrStandardError) {
    ResetEventLogForTests();
    TempFolder folder;
    const std::string path = folder.File("settings.txt");
    // stderr is captured across the writes, the reads and a write refused by a read-only file.
    testing::internal::CaptureStderr();
    {
        SettingsStorage storage(platform::Utf8ToWide(path));
        storage.WriteServers({{"host", "ServerSecret1", 1, 2}});
        UserSettings users;
        users.users.push_back({"UserSecret2", 1, {}, 0, 0, 0, 0});
        storage.WriteUsers(users);
        Servers(storage);
        Users(storage);
        ASSERT_EQ(chmod(path.c_str(), 0444), 0);  // failing writes stay silent as well
        storage.WriteServers({{"host", "ServerSecret3", 1, 2}});
    }
    const std::string errors = testing::internal::GetCapturedStderr();
    for (const char* secret : {"ServerSecret1", "UserSecret2", "ServerSecret3"}) {
        SCOPED_TRACE(secret);
        EXPECT_EQ(errors.find(secret), std::string::npos);
        LogEntry entry;
        // Walks the log entries through NextLogEntry, moving the shown sequence past each one.
        while (NextLogEntry(&entry)) {
            EXPECT_EQ(entry.text.find(secret), std::string::npos);
            SetLastShownLogSequence(entry.sequence);
        }
    }
}

}  // namespace
