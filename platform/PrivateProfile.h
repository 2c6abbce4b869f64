#pragma once
// An INI file read and written the way the Windows private-profile functions do it, so a
// settings file carried over from the Windows program reads the same here and keeps
// every line we do not change.
//
// Sections look like "[name]", keys like "name=value"; names match without ASCII case and
// the first matching section and key win. Lines starting with ';', blank lines and
// anything else that is neither are kept byte for byte. Bytes are not re-encoded: narrow
// texts are whatever the file holds (CP1251 for our files). LF and CRLF are read, CRLF is
// written. There is no cache: every call reads the file, every change rewrites it whole;
// a batch of changes reads it once and rewrites it once.
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

class PrivateProfile {
public:
    // Changes made on one reading of the file; each behaves as the call of the same name
    // would on the file (a text with a line break changes nothing and gives false).
    class Batch {
    public:
        bool WriteValue(const std::string& section, const std::string& key, const std::string& value);
        bool WriteValue(const std::wstring& section, const std::wstring& key, const std::wstring& value);
        // The keys in order, as that many WriteValue calls would write them, in one pass over
        // the section; a pair with a line break is left out.
        void WriteValues(const std::string& section, const std::vector<std::pair<std::string, std::string>>& values);
        void DeleteKey(const std::string& section, const std::string& key);
        // Every key of the section whose name `matches` holds for, in one pass.
        void DeleteKeys(const std::string& section, const std::function<bool(const std::string& key)>& matches);
        void DeleteSection(const std::string& section);

    private:
        friend class PrivateProfile;
        std::vector<std::string> lines_;
        bool changed_ = false;
    };

    // `path` in the file system's bytes; the wide form names the same file (UTF-8).
    explicit PrivateProfile(std::string path);
    explicit PrivateProfile(const std::wstring& path);

    // The value with the blanks and tabs around it trimmed and one pair of enclosing
    // quotes dropped, or `defaultValue` when the key is absent; cut to `bufferSize` - 1
    // characters. Returns the number of characters given. A file that cannot be read
    // counts as missing.
    std::size_t ReadValue(const std::string& section, const std::string& key, const std::string& defaultValue,
                          std::size_t bufferSize, std::string* value) const;

    // False, with `why`, when the file exists but cannot be read: every read then gives the
    // defaults and every change fails.
    bool Readable(std::string* why) const;

    // The key names of the section in file order; empty when it is missing.
    std::vector<std::string> KeyNames(const std::string& section) const;

    // Replaces the key in place, else appends it at the end of its section, else appends
    // the section at the end of the file, creating the file (mode 0600) when missing.
    // Fails, leaving the file untouched, when it cannot be read or written or when a text
    // holds a line break (it would add lines of its own).
    bool WriteValue(const std::string& section, const std::string& key, const std::string& value);

    // Removes every line of the key in the section, or every section of the name with
    // its lines, so no duplicate comes up in its place. Nothing to remove is success.
    bool DeleteKey(const std::string& section, const std::string& key);
    bool DeleteSection(const std::string& section);

    // Reads the file once, lets `change(batch)` make its changes, and rewrites the file once
    // when anything changed, so it changes whole or not at all. False when the file cannot
    // be read (nothing is written) or the rewrite fails.
    template <typename Change>
    bool Apply(Change change) {
        Batch batch;
        if (!Load(&batch)) return false;
        change(batch);
        return Store(batch);
    }

    // Wide texts go to and from the file in the ANSI code page (CP1251), as the wide
    // Windows functions do with a file that is not Unicode.
    std::size_t ReadValue(const std::wstring& section, const std::wstring& key, const std::wstring& defaultValue,
                          std::size_t bufferSize, std::wstring* value) const;
    bool WriteValue(const std::wstring& section, const std::wstring& key, const std::wstring& value);

    const std::string& Path() const { return path_; }

private:
    bool Load(Batch* batch) const;
    bool Store(const Batch& batch) const;

    std::string path_;
};

}  // namespace platform
