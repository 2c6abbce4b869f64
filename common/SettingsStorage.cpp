/*
 * Maps the settings records onto sections and keys of settings.txt through the private-profile
 * engine, one reader and one writer per record. Readers look up key by key and fall back to the
 * default named at each call; readers of numbered sections clear their output first and skip gaps,
 * so entries come back densely indexed. Writers pass a lambda to Apply, which collects its
 * deletions and writes into one batch, and numbered sections are all deleted before being
 * rewritten from index 0.
 */
#include "common/SettingsStorage.h"

#include "common/EventLog.h"
#include "platform/NumberText.h"
#include "platform/Text.h"

#include <cstdio>
#include <locale>
#include <mutex>
#include <sstream>

namespace {

constexpr std::size_t kValueBuffer = 10000;
// QELUser0..QELUser31 are the sections read and cleared.
constexpr int kUserSections = 32;
// Action0..Action1023: probed by the reader and matched by IsActionKey.
constexpr int kActionKeys = 1024;
constexpr unsigned kDefaultClientPort = 5005;
// Upper bound for [CameraMappings2] First; the lower bound is 1.
constexpr int kMaxFirstCamera = 2048;

// Guards g_settingsPath; the getter and the setter both hold it, so a reader never sees a
// half-assigned string.
std::mutex g_pathMutex;
std::wstring g_settingsPath;

std::string Numbered(const char* prefix, int index) { return prefix + std::to_string(index); }

// The classic locale makes numbers parse the same whatever the global locale is.
std::istringstream ClassicStream(const std::string& text) {
    std::istringstream stream(text);
    stream.imbue(std::locale::classic());
    return stream;
}

// Each number followed by one blank, the form both readers take.
std::string CameraList(const std::vector<int>& cameras) {
    std::string text;
    // For {3, 7} this gives "3 7 "; an empty list gives an empty string.
    for (int camera : cameras) text += std::to_string(camera) + " ";
    return text;
}

// Numbers as atoi takes them from the left; the list ends at the first that reads as 0,
// which is also what the text after the writer's trailing blank gives.
std::vector<int> ReadAllowedCameras(const std::string& text) {
    std::vector<int> cameras;
    std::size_t pos = 0;
    for (;;) {
        const int camera = ReadIntLikeAtoi(text.c_str() + pos);
        if (camera == 0) break;
        cameras.push_back(camera);
        // Moves past leading blanks and one sign to the number's first character, so the space
        // found next is the one after it; for "  5 9" a search from 0 would find the leading blank
        // and read 5 again.
        pos = text.find_first_not_of(" \t\n\v\f\r", pos);
        if (pos != std::string::npos && (text[pos] == '+' || text[pos] == '-')) ++pos;
        // Only a space separates entries: "3 7 " gives 3, then 7, then an empty rest that reads as
        // 0 and ends the list.
        pos = text.find(' ', pos);
        if (pos == std::string::npos) break;
        ++pos;
    }
    return cameras;
}

// One of the keys "Action0" .. "Action1023" that the block list is read from, in any case.
bool IsActionKey(const std::string& key) {
    const std::string lower = platform::AsciiLower(key);
    const std::string prefix = "action";
    if (lower.compare(0, prefix.size(), prefix) != 0 || lower.size() == prefix.size()) return false;
    const std::string digits = lower.substr(prefix.size());
    // At most four digits keeps stoi within int; "Action" alone was rejected above.
    if (digits.size() > 4 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    const int index = std::stoi(digits);
    // Leading zeros fail the round trip: "ACTION0012" gives digits "0012", stoi gives 12, "12"
    // differs, so the key is not matched; "Action1024" fails the range.
    return index < kActionKeys && std::to_string(index) == digits;
}

}  // namespace

// For L"a" and L"a/" alike the result is L"a/settings.txt".
std::wstring SettingsPathInFolder(const std::wstring& folder) {
    if (folder.empty()) return L"./settings.txt";
    return folder.back() == L'/' ? folder + L"settings.txt" : folder + L"/settings.txt";
}

void SetSettingsPath(const std::wstring& path) {
    std::lock_guard<std::mutex> lock(g_pathMutex);
    g_settingsPath = path;
}

std::wstring GetSettingsPath() {
    std::lock_guard<std::mutex> lock(g_pathMutex);
    return g_settingsPath;
}

// Takes the process-wide path as it is when this object is constructed.
SettingsStorage::SettingsStorage() : SettingsStorage(GetSettingsPath()) {}

SettingsStorage::SettingsStorage(const std::wstring& path) : profile_(path) {}

bool SettingsStorage::CheckReadable() {
    std::string why;
    if (profile_.Readable(&why)) return true;
    // The reason first: a long path is what the log line's length cuts.
    PrintLog(1, "Файл настроек не прочитан (%s), работа с настройками по умолчанию: %s", why.c_str(),
             profile_.Path().c_str());
    std::fprintf(stderr, "vantrel: %s cannot be read (%s); running on the default settings and leaving it as it is\n",
                 profile_.Path().c_str(), why.c_str());
    return false;
}

// An absent key and an empty value both give length 0; callers treat either as missing.
std::size_t SettingsStorage::ReadString(std::string* value, const char* section, const char* key) {
    return profile_.ReadValue(section, key, "", kValueBuffer, value);
}

std::size_t SettingsStorage::ReadStringW(std::wstring* value, const wchar_t* section, const wchar_t* key) {
    return profile_.ReadValue(section, key, L"", kValueBuffer, value);
}

// A section that exists but holds no keys counts as absent.
bool SettingsStorage::HasSection(const char* section) { return !profile_.KeyNames(section).empty(); }

bool SettingsStorage::WriteString(const std::string& value, const char* section, const char* key) {
    return profile_.WriteValue(section, key, value);
}

bool SettingsStorage::WriteUShort(const std::uint16_t* value, const char* section, const char* key) {
    return WriteString(std::to_string(*value), section, key);
}

// Only an empty or absent value gives `absent`; text that is not a number reads as 0, so "x"
// yields 0 rather than the default.
int SettingsStorage::ReadInt(const char* section, const char* key, int absent) {
    std::string text;
    return ReadString(&text, section, key) == 0 ? absent : ReadIntLikeAtoi(text);
}

int SettingsStorage::ReadIntW(const wchar_t* section, const wchar_t* key, int absent) {
    std::wstring text;
    if (ReadStringW(&text, section, key) == 0) return absent;
    // Digits, signs and blanks are ASCII; anything else ends the number either way.
    std::string narrow;
    for (wchar_t c : text) narrow.push_back(c < 0x80 ? static_cast<char>(c) : 'x');
    return ReadIntLikeAtoi(narrow);
}

// The defaults match WindowSettings' own; the result is always true.
bool SettingsStorage::ReadWindow(WindowSettings* window) {
    window->xpos = ReadIntW(L"Window", L"xpos", 0);
    window->ypos = ReadIntW(L"Window", L"ypos", 0);
    window->xsize = ReadIntW(L"Window", L"xsize", 0);
    window->ysize = ReadIntW(L"Window", L"ysize", 0);
    window->maximized = ReadIntW(L"Window", L"maximized", 0);
    window->autoscroll = ReadIntW(L"Window", L"Autoscroll", 1);
    return true;
}

bool SettingsStorage::WriteWindow(const WindowSettings* window) {
    // All six keys go into one batch, so the section is rewritten together.
    return profile_.Apply([window](platform::PrivateProfile::Batch& batch) {
        const auto put = [&batch](const wchar_t* key, int value) {
            batch.WriteValue(L"Window", key, std::to_wstring(value));
        };
        put(L"xpos", window->xpos);
        put(L"ypos", window->ypos);
        put(L"xsize", window->xsize);
        put(L"ysize", window->ysize);
        put(L"maximized", window->maximized);
        put(L"Autoscroll", window->autoscroll);
    });
}

// Scans Server0..Server30; a missing section or an empty Host skips the index, and the next entry
// found takes the next vector slot.
bool SettingsStorage::ReadServers(std::vector<ServerSettingsEntry>* servers) {
    servers->clear();
    for (int index = 0; index < kMaxServerEntries; ++index) {
        const std::string section = Numbered("Server", index);
        if (!HasSection(section.c_str())) continue;
        ServerSettingsEntry entry;
        if (ReadString(&entry.host, section.c_str(), "Host") == 0) continue;
        ReadString(&entry.password, section.c_str(), "UserName");
        // A stored 0 and an absent key are alike: both keep 524288 and 5001 from
        // ServerSettingsEntry.
        if (const int traffic = ReadInt(section.c_str(), "Traffic", 0)) entry.traffic = traffic;
        if (const int port = ReadInt(section.c_str(), "Port", 0)) entry.port = port;
        servers->push_back(std::move(entry));
    }
    return true;
}

bool SettingsStorage::WriteServers(const std::vector<ServerSettingsEntry>& servers) {
    return profile_.Apply([&servers](platform::PrivateProfile::Batch& batch) {
        // Deleting all 31 first means a shorter list leaves nothing behind: 5 servers read and 3
        // written leave Server0..Server2 only.
        for (int index = 0; index < kMaxServerEntries; ++index) batch.DeleteSection(Numbered("Server", index));
        int index = 0;
        for (const auto& server : servers) {
            const std::string section = Numbered("Server", index++);
            batch.WriteValue(section, "Host", server.host);
            batch.WriteValue(section, "UserName", server.password);
            batch.WriteValue(section, "Traffic", std::to_string(server.traffic));
            batch.WriteValue(section, "Port", std::to_string(server.port));
        }
    });
}

bool SettingsStorage::ReadUsers(UserSettings* users) {
    users->users.clear();
    // Any nonzero value reads as 1, and absence reads as 1 too.
    users->checkPasswords = ReadInt("QELUserSettings", "CheckPasswords", 1) != 0 ? 1 : 0;
    users->jpegQuality = ReadInt("QELUserSettings", "JpegQuality", 65);
    for (int index = 0; index < kUserSections; ++index) {
        const std::string section = Numbered("QELUser", index);
        if (!HasSection(section.c_str())) continue;
        UserSettingsEntry user;
        // A user is known by its password, so a section without one is skipped.
        if (ReadString(&user.password, section.c_str(), "Password") == 0) continue;
        user.allCameras = ReadInt(section.c_str(), "AllowedAllCameras", 0);
        // AllowedCameras is consulted only when all cameras are not allowed, matching the writer,
        // which stores it only then.
        if (user.allCameras == 0) {
            std::string cameras;
            ReadString(&cameras, section.c_str(), "AllowedCameras");
            user.cameras = ReadAllowedCameras(cameras);
        }
        user.archive = ReadInt(section.c_str(), "AllowedArchive", 0);
        user.tele = ReadInt(section.c_str(), "AllowedTele", 0);
        user.state = ReadInt(section.c_str(), "AllowedState", 0);
        user.other = ReadInt(section.c_str(), "AllowedOther", 0);
        users->users.push_back(std::move(user));
    }
    return true;
}

bool SettingsStorage::WriteUsers(const UserSettings& users) {
    return profile_.Apply([&users](platform::PrivateProfile::Batch& batch) {
        batch.WriteValue("QELUserSettings", "CheckPasswords", std::to_string(users.checkPasswords));
        batch.WriteValue("QELUserSettings", "JpegQuality", std::to_string(users.jpegQuality));
        // The two shared keys are written before the 32 user sections are cleared and rewritten
        // from QELUser0.
        for (int index = 0; index < kUserSections; ++index) batch.DeleteSection(Numbered("QELUser", index));
        int index = 0;
        for (const auto& user : users.users) {
            const std::string section = Numbered("QELUser", index++);
            batch.WriteValue(section, "Password", user.password);
            batch.WriteValue(section, "AllowedAllCameras", std::to_string(user.allCameras));
            if (user.allCameras == 0) batch.WriteValue(section, "AllowedCameras", CameraList(user.cameras));
            batch.WriteValue(section, "AllowedArchive", std::to_string(user.archive));
            batch.WriteValue(section, "AllowedTele", std::to_string(user.tele));
            batch.WriteValue(section, "AllowedState", std::to_string(user.state));
            batch.WriteValue(section, "AllowedOther", std::to_string(user.other));
        }
    });
}

bool SettingsStorage::ReadCameraMappings(CameraMappingSettings* mappings) {
    // Defaults are set first, so on false the caller holds first 1 and no cameras.
    mappings->first = 1;
    mappings->cameras.clear();
    const int first = ReadInt("CameraMappings2", "First", 0);
    if (first < 1 || first > kMaxFirstCamera) return false;
    mappings->first = first;
    std::string cams;
    ReadString(&cams, "CameraMappings2", "Cams");
    auto stream = ClassicStream(cams);
    int camera = 0;
    while (stream >> camera) mappings->cameras.push_back(camera);
    return true;
}

bool SettingsStorage::WriteCameraMappings(const CameraMappingSettings& mappings) {
    return profile_.Apply([&mappings](platform::PrivateProfile::Batch& batch) {
        // First is written as given; a value outside 1..2048 makes the next read return false.
        batch.WriteValue("CameraMappings2", "First", std::to_string(mappings.first));
        batch.WriteValue("CameraMappings2", "Cams", CameraList(mappings.cameras));
    });
}

bool SettingsStorage::ReadUserActions(std::vector<BlockEntry>* blocks) {
    blocks->clear();
    for (int index = 0; index < kActionKeys; ++index) {
        std::string value;
        // Read whole, as it was written: a cut value would read as a different block.
        if (ReadString(&value, "QELUserAction", Numbered("Action", index).c_str()) == 0) continue;
        auto stream = ClassicStream(value);
        BlockEntry block;
        // The host is the first blank-delimited word; a value missing any of the four fields is
        // dropped, as "h 1 45000.5" is for lacking a duration.
        if (stream >> block.host >> block.action >> block.start >> block.duration) blocks->push_back(block);
    }
    return true;
}

bool SettingsStorage::WriteUserActions(const std::vector<BlockEntry>& blocks) {
    return profile_.Apply([&blocks](platform::PrivateProfile::Batch& batch) {
        // Only keys IsActionKey accepts are removed, so other keys in the section, such as
        // "Action01", stay.
        batch.DeleteKeys("QELUserAction", IsActionKey);
        std::vector<std::pair<std::string, std::string>> values;
        values.reserve(blocks.size());
        for (const auto& block : blocks) {
            // Room for any double in %.8f: the value is never cut.
            char numbers[1024];
            // For action 1, start 45000.5 and duration 0.25 this gives " 1 45000.50000000
            // 0.25000000" after the host.
            std::snprintf(numbers, sizeof numbers, " %i %.8f %.8f", block.action, block.start, block.duration);
            // Keys are numbered by position from Action0, whatever keys the blocks were read from.
            values.emplace_back(Numbered("Action", static_cast<int>(values.size())), block.host + numbers);
        }
        batch.WriteValues("QELUserAction", values);
    });
}

bool SettingsStorage::ReadPort(unsigned int* port) {
    *port = kDefaultClientPort;
    std::string text;
    if (ReadString(&text, "QELSettings", "Port") == 0) return false;
    const std::uint32_t value = ReadUnsignedLikeStrtoul(text);
    // Text that does not start with a number reads as 0 and so counts as absent.
    if (value == 0) return false;
    *port = value;
    return true;
}
