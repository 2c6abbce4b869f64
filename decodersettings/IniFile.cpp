#include "decodersettings/IniFile.h"

#include "common/ProcessHelpers.h"
#include "platform/AtomicFile.h"
#include "platform/ProcessFolder.h"
#include "platform/Text.h"
#include "platform/TextLines.h"

#include <set>
#include <utility>
#include <vector>

namespace {

// Not a secret: readable like any file the program writes.
constexpr unsigned kNewFileMode = 0644;

std::string TrimBlanks(const std::string& text) {
    const auto begin = text.find_first_not_of(' ');
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find_last_not_of(' ') - begin + 1);
}

// The key of an entry line, lower-cased; false for empty lines, comments and lines
// without a usable key and value.
bool ParseEntry(const std::string& line, std::string* key, std::string* value) {
    if (line.empty() || line[0] == '#') return false;
    const auto equals = line.find('=');
    if (equals == std::string::npos) return false;
    *key = platform::AsciiLower(TrimBlanks(line.substr(0, equals)));
    *value = TrimBlanks(line.substr(equals + 1));
    return !key->empty() && !value->empty();
}

// A file that exists but cannot be read gives false: saving over it would lose its lines.
bool ReadLines(const std::string& path, std::vector<std::string>* lines) {
    std::string contents;
    const auto status = platform::ReadWholeFile(path, &contents);
    *lines = platform::SplitTextLines(contents);
    return status != platform::FileReadStatus::Failed;
}

}  // namespace

IniFile::IniFile(std::string path) : path_(std::move(path)) { Read(); }

IniFile& IniFile::Instance() {
    static IniFile instance = [] {
        IniFile file;
        file.Load("Merovax.ini");
        return file;
    }();
    return instance;
}

void IniFile::Load(const std::string& fileName) {
    path_ = GetProcessDirectoryA(platform::CurrentProcessId()) + fileName;
    Read();
}

void IniFile::Read() {
    values_.clear();
    std::vector<std::string> lines;
    ReadLines(path_, &lines);
    std::string key, value;
    for (const auto& line : lines)
        if (ParseEntry(line, &key, &value)) values_[key] = value;
}

std::string IniFile::GetValue(const std::string& key) const {
    if (key.empty()) return {};
    const auto found = values_.find(platform::AsciiLower(key));
    return found == values_.end() ? std::string() : found->second;
}

void IniFile::SetInt(const std::string& key, int value) { values_[key] = std::to_string(value); }

bool IniFile::Save() {
    std::vector<std::string> lines;
    if (!ReadLines(path_, &lines)) return false;
    std::set<std::string> written;
    std::string key, value;
    for (auto& line : lines) {
        if (!ParseEntry(line, &key, &value)) continue;
        const auto found = values_.find(key);
        if (found == values_.end()) continue;
        // Every line of the key gets the new value: the reader takes the last one, so a
        // stale duplicate would bring the old value back at the next start.
        line = key + "=" + found->second;
        written.insert(key);
    }
    if (written.size() < values_.size()) {
        lines.insert(lines.end(), {"", "#", ""});
        for (const auto& entry : values_)
            if (!written.count(entry.first)) lines.push_back(entry.first + "=" + entry.second);
    }
    return platform::ReplaceWholeFile(path_, platform::JoinTextLines(lines), kNewFileMode);
}
