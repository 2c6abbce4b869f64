#pragma once
// settings.txt: every persistent setting of Vantrel, read and written section by section
// through the private-profile engine. No cache and no open file: make one on the stack
// for a batch of calls; every call goes to the file. Each section writer reads the file
// once and rewrites it once, so the file changes whole or not at all; it gives false when
// the file cannot be read or that rewrite fails.
#include "common/SettingsRecords.h"
#include "platform/PrivateProfile.h"

#include <cstdint>
#include <string>
#include <vector>

// settings.txt in `folder`. An empty folder (the program folder could not be found) means
// the current folder, not the root that appending a separator would give.
std::wstring SettingsPathInFolder(const std::wstring& folder);

// The process-wide path, set once at start-up before the first SettingsStorage is made.
void SetSettingsPath(const std::wstring& path);
std::wstring GetSettingsPath();

class SettingsStorage {
public:
    SettingsStorage();  // binds to the process-wide path
    explicit SettingsStorage(const std::wstring& path);

    // At start: false, after one level-1 log line and one line on standard error naming the
    // file and why, when the file exists but cannot be read. The program then runs on the
    // defaults and must not write the file.
    bool CheckReadable();

    bool ReadWindow(WindowSettings* window);
    bool WriteWindow(const WindowSettings* window);
    bool ReadServers(std::vector<ServerSettingsEntry>* servers);
    bool WriteServers(const std::vector<ServerSettingsEntry>& servers);
    bool ReadUsers(UserSettings* users);
    bool WriteUsers(const UserSettings& users);
    // False when "First" is absent or outside 1..2048.
    bool ReadCameraMappings(CameraMappingSettings* mappings);
    bool WriteCameraMappings(const CameraMappingSettings& mappings);
    bool ReadUserActions(std::vector<BlockEntry>* blocks);
    bool WriteUserActions(const std::vector<BlockEntry>& blocks);
    // 5005 unless [QELSettings] "Port" holds a number other than 0; true only then.
    bool ReadPort(unsigned int* port);
    bool WriteUShort(const std::uint16_t* value, const char* section, const char* key);

    // The value with "" as default, at most 9999 characters; returns its length.
    std::size_t ReadString(std::string* value, const char* section, const char* key);
    std::size_t ReadStringW(std::wstring* value, const wchar_t* section, const wchar_t* key);
    bool HasSection(const char* section);
    bool WriteString(const std::string& value, const char* section, const char* key);

private:
    int ReadInt(const char* section, const char* key, int absent);
    int ReadIntW(const wchar_t* section, const wchar_t* key, int absent);

    // Narrow and wide calls name the same file: paths are the file system's bytes (UTF-8)
    // either way, with no length limit of their own.
    platform::PrivateProfile profile_;
};
