#pragma once
// Merovax.ini: lines of key=value in the program folder. The whole file is read once into
// a map; Save rewrites it so that comments, blank lines and line order survive and only
// the lines of known keys change. It knows nothing about what the keys mean.
#include <map>
#include <string>

class IniFile {
public:
    IniFile() = default;
    // Binds to `path` (file system bytes) and reads it.
    explicit IniFile(std::string path);

    // The process-wide store of "Merovax.ini" in the program folder, read on first use.
    static IniFile& Instance();

    // Binds to `fileName` in the program folder (the current folder when that is unknown)
    // and reads it; a missing or unreadable file leaves the map empty.
    void Load(const std::string& fileName);

    // The value of the key lower-cased; empty when absent or when `key` is empty.
    std::string GetValue(const std::string& key) const;

    // Replaces the value of `key`, taken as it stands (callers pass lower-case keys).
    void SetInt(const std::string& key, int value);

    // Rewrites the file from the map; false when it was not written.
    bool Save();

private:
    void Read();

    std::string path_;
    std::map<std::string, std::string> values_;
};
