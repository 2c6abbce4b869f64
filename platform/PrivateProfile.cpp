/*
 * Reads and edits an INI-style settings file as a vector of lines. Every read loads and parses the
 * file afresh, and the first section of a name serves reads. Edits go to a Batch holding the lines
 * and a changed flag; Load fills it, and Store rewrites the whole file only when the flag is set.
 * Section and key names compare case-insensitively in ASCII, and text with a line break is refused
 * on writing.
 */
#include "platform/PrivateProfile.h"

#include "platform/AtomicFile.h"
#include "platform/Text.h"
#include "platform/TextLines.h"

#include <map>
#include <utility>

namespace platform {
namespace {

// settings.txt holds passwords.
constexpr unsigned kNewFileMode = 0600;

// Only spaces and tabs are trimmed, so other white space stays part of names and values.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trimmed(const std::string& text, std::size_t begin, std::size_t end) {
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// The comparison is ASCII case-insensitive, with lengths checked first.
bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

bool IsBlankLine(const std::string& line) { return Trimmed(line, 0, line.size()).empty(); }

bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

bool IsQuote(char c) { return c == '"' || c == '\''; }

// Leading blanks are allowed, and text after the first ']' is ignored; for example, "  [ Main ] x"
// gives "Main". A line with no ']' is not a header.
bool ParseSectionHeader(const std::string& line, std::string* name) {
    std::size_t begin = 0;
    while (begin < line.size() && IsBlank(line[begin])) ++begin;
    if (begin >= line.size() || line[begin] != '[') return false;
    const auto close = line.find(']', begin + 1);
    if (close == std::string::npos) return false;
    *name = Trimmed(line, begin + 1, close);
    return true;
}

// Header lines, comment lines starting with ';', lines without '=' and lines with an empty key are
// not keys. One pair of matching quotes is stripped from the trimmed value, so "a = 'x y' " gives
// key "a" and value "x y". A null value asks only for the name.
bool ParseKeyLine(const std::string& line, std::string* key, std::string* value) {
    std::string section;
    if (ParseSectionHeader(line, &section)) return false;
    std::size_t begin = 0;
    while (begin < line.size() && IsBlank(line[begin])) ++begin;
    if (begin >= line.size() || line[begin] == ';') return false;
    const auto equals = line.find('=', begin);
    if (equals == std::string::npos) return false;
    *key = Trimmed(line, begin, equals);
    if (key->empty()) return false;
    if (value) {
        *value = Trimmed(line, equals + 1, line.size());
        if (value->size() >= 2 && IsQuote(value->front()) && value->back() == value->front())
            *value = value->substr(1, value->size() - 2);
    }
    return true;
}

// A value that the reader would trim or unquote is written in quotes, so it reads back
// as it was written; the Windows reader drops those quotes the same way.
std::string EncodeValue(const std::string& value) {
    if (value.empty()) return value;
    const bool padded = IsBlank(value.front()) || IsBlank(value.back());
    const bool quoted = value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front();
    // For example, " a" is written as "\" a\"", and "'x'" as "\"'x'\"", which the reader trims and
    // unquotes back to 'x'.
    return padded || quoted ? "\"" + value + "\"" : value;
}

using Lines = std::vector<std::string>;

bool LoadLines(const std::string& path, Lines* lines) {
    std::string contents;
    // Any status other than Failed is taken as success, and its contents are split into lines.
    if (ReadWholeFile(path, &contents) == FileReadStatus::Failed) return false;
    *lines = SplitTextLines(contents);
    return true;
}

// Index of the first header of `section`, or lines.size().
std::size_t FindSection(const Lines& lines, const std::string& section) {
    std::string name;
    // Later sections with the same name are never found here, so reads see only the first one.
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (ParseSectionHeader(lines[i], &name) && SameName(name, section)) return i;
    return lines.size();
}

std::size_t SectionEnd(const Lines& lines, std::size_t header) {
    std::string name;
    // The section ends at the next header of any name, or at the end of the file.
    for (std::size_t i = header + 1; i < lines.size(); ++i)
        if (ParseSectionHeader(lines[i], &name)) return i;
    return lines.size();
}

// A buffer keeps room for a terminator, as the Windows call does: size 10 with buffer 5 gives 4,
// size 4 with buffer 5 stays 4, and buffer 0 gives 0.
std::size_t CutToBuffer(std::size_t size, std::size_t bufferSize) {
    if (bufferSize == 0) return 0;
    return size < bufferSize ? size : bufferSize - 1;
}

// Calls `visit` with the name and value of each key of the first section of the name, in
// file order, until it returns true; false when none did or the file cannot be read.
template <typename Visit>
bool VisitFirstSection(const std::string& path, const std::string& section, Visit visit) {
    Lines lines;
    if (!LoadLines(path, &lines)) return false;
    const auto header = FindSection(lines, section);
    const auto end = header == lines.size() ? header : SectionEnd(lines, header);
    std::string name, value;
    // When the section is missing, header equals end and the loop does not run; blank and comment
    // lines are skipped by ParseKeyLine.
    for (std::size_t i = header + 1; i < end; ++i)
        if (ParseKeyLine(lines[i], &name, &value) && visit(name, value)) return true;
    return false;
}

bool FindValue(const std::string& path, const std::string& section, const std::string& key, std::string* value) {
    // The first key of the name wins, and its value is moved out.
    return VisitFirstSection(path, section, [&](const std::string& name, std::string& text) {
        if (!SameName(name, key)) return false;
        *value = std::move(text);
        return true;
    });
}

// Drops the lines for which `drop` holds; `drop` is told whether the line lies in a section
// of the given name. True when any line went.
template <typename Drop>
bool RemoveLines(Lines& lines, const std::string& section, Drop drop) {
    Lines kept;
    kept.reserve(lines.size());
    bool inSection = false;
    std::string name;
    for (auto& line : lines) {
        // Every section of the name counts, unlike for reads; the header line itself is passed
        // with inSection true, so DeleteSection drops it while key filters keep it.
        if (ParseSectionHeader(line, &name)) inSection = SameName(name, section);
        if (!drop(line, inSection)) kept.push_back(std::move(line));
    }
    const bool removed = kept.size() != lines.size();
    lines.swap(kept);
    return removed;
}

// True when the lines changed.
bool PutValue(Lines& lines, const std::string& section, const std::string& key, const std::string& value) {
    const std::string encoded = EncodeValue(value);
    const auto header = FindSection(lines, section);
    if (header == lines.size()) {
        // A new section goes at the end, separated by one blank line unless the file is empty or
        // already ends blank.
        if (!lines.empty() && !IsBlankLine(lines.back())) lines.emplace_back();
        lines.push_back("[" + section + "]");
        lines.push_back(key + "=" + encoded);
        return true;
    }
    const auto end = SectionEnd(lines, header);
    // Starting at the header puts the first key of a keyless section right after its header.
    std::size_t lastKey = header;
    std::string name;
    for (std::size_t i = header + 1; i < end; ++i) {
        if (!ParseKeyLine(lines[i], &name, nullptr)) continue;
        if (SameName(name, key)) {
            // The key keeps its spelling from the file, and the blanks around '=' are dropped; an
            // identical line reports no change, so Store writes nothing.
            const std::string line = name + "=" + encoded;
            if (lines[i] == line) return false;
            lines[i] = line;
            return true;
        }
        lastKey = i;
    }
    // Inserting after the last key leaves the section's trailing comments and blank lines after
    // it.
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(lastKey + 1), key + "=" + encoded);
    return true;
}

}  // namespace

PrivateProfile::PrivateProfile(std::string path) : path_(std::move(path)) {}

PrivateProfile::PrivateProfile(const std::wstring& path) : path_(WideToUtf8(path)) {}

std::size_t PrivateProfile::ReadValue(const std::string& section, const std::string& key,
                                      const std::string& defaultValue, std::size_t bufferSize,
                                      std::string* value) const {
    // A missing key or an unreadable file gives the default, which is also cut to the buffer; the
    // length is returned.
    if (!FindValue(path_, section, key, value)) *value = defaultValue;
    value->resize(CutToBuffer(value->size(), bufferSize));
    return value->size();
}

std::vector<std::string> PrivateProfile::KeyNames(const std::string& section) const {
    std::vector<std::string> names;
    // Returning false visits every key, so a name repeated in the section appears more than once.
    VisitFirstSection(path_, section, [&names](const std::string& name, const std::string&) {
        names.push_back(name);
        return false;
    });
    return names;
}

bool PrivateProfile::Batch::WriteValue(const std::string& section, const std::string& key,
                                       const std::string& value) {
    // A line break would split the line into others; the call refuses it, and it returns true even
    // when the value was already there.
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) return false;
    if (PutValue(lines_, section, key, value)) changed_ = true;
    return true;
}

void PrivateProfile::Batch::WriteValues(const std::string& section,
                                        const std::vector<std::pair<std::string, std::string>>& values) {
    if (HasLineBreak(section)) return;
    auto header = FindSection(lines_, section);
    std::size_t next = 0;
    // A missing section is made by its first writable key, as WriteValue makes it.
    for (; header == lines_.size() && next < values.size(); ++next) {
        if (HasLineBreak(values[next].first) || HasLineBreak(values[next].second)) continue;
        PutValue(lines_, section, values[next].first, values[next].second);
        changed_ = true;
        header = FindSection(lines_, section);
    }
    if (next == values.size()) return;
    // The first line of each key name in the section, and where new keys go: after its last key.
    std::map<std::string, std::size_t> keyLines;
    const auto end = SectionEnd(lines_, header);
    std::size_t lastKey = header;
    std::string name;
    for (std::size_t i = header + 1; i < end; ++i) {
        if (!ParseKeyLine(lines_[i], &name, nullptr)) continue;
        // emplace keeps the first line when a name repeats, matching the line PutValue would
        // rewrite.
        keyLines.emplace(AsciiLower(name), i);
        lastKey = i;
    }
    Lines added;
    std::map<std::string, std::size_t> addedLines;
    for (; next < values.size(); ++next) {
        const auto& [key, value] = values[next];
        if (HasLineBreak(key) || HasLineBreak(value)) continue;
        const std::string encoded = EncodeValue(value);
        const std::string lower = AsciiLower(key);
        if (const auto found = keyLines.find(lower); found != keyLines.end()) {
            std::string& line = lines_[found->second];
            // The rewritten line keeps the key's spelling from the file.
            ParseKeyLine(line, &name, nullptr);
            const std::string replaced = name + "=" + encoded;
            if (line != replaced) {
                line = replaced;
                changed_ = true;
            }
        } else if (const auto again = addedLines.find(lower); again != addedLines.end()) {
            ParseKeyLine(added[again->second], &name, nullptr);
            added[again->second] = name + "=" + encoded;
        } else {
            addedLines.emplace(lower, added.size());
            added.push_back(key + "=" + encoded);
        }
    }
    if (added.empty()) return;
    // New keys go in together, in the order given, after the section's last key.
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(lastKey + 1), added.begin(), added.end());
    changed_ = true;
}

bool PrivateProfile::Batch::WriteValue(const std::wstring& section, const std::wstring& key,
                                       const std::wstring& value) {
    // Wide text is converted to code page 1251 before the narrow path handles it.
    return WriteValue(WideToCp1251(section), WideToCp1251(key), WideToCp1251(value));
}

void PrivateProfile::Batch::DeleteKey(const std::string& section, const std::string& key) {
    // Every line of the key goes, in every section of the name.
    DeleteKeys(section, [&key](const std::string& name) { return SameName(name, key); });
}

void PrivateProfile::Batch::DeleteKeys(const std::string& section,
                                       const std::function<bool(const std::string& key)>& matches) {
    if (RemoveLines(lines_, section, [&matches](const std::string& line, bool inSection) {
            std::string name;
            return inSection && ParseKeyLine(line, &name, nullptr) && matches(name);
        }))
        changed_ = true;
}

void PrivateProfile::Batch::DeleteSection(const std::string& section) {
    // The header and every line up to the next header go, including comments and blank lines, in
    // every section of the name.
    if (RemoveLines(lines_, section, [](const std::string&, bool inSection) { return inSection; })) changed_ = true;
}

bool PrivateProfile::Readable(std::string* why) const {
    std::string contents;
    // The file is read whole only to learn whether it can be read, and ReadWholeFile fills `why`.
    return ReadWholeFile(path_, &contents, why) != FileReadStatus::Failed;
}

bool PrivateProfile::Load(Batch* batch) const { return LoadLines(path_, &batch->lines_); }

bool PrivateProfile::Store(const Batch& batch) const {
    // An unchanged batch writes nothing and counts as success; otherwise the joined lines replace
    // the file, and a new file gets mode 0600.
    return !batch.changed_ || ReplaceWholeFile(path_, JoinTextLines(batch.lines_), kNewFileMode);
}

bool PrivateProfile::WriteValue(const std::string& section, const std::string& key, const std::string& value) {
    // Refused before the file is read, so that nothing is written.
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) return false;
    return Apply([&](Batch& batch) { batch.WriteValue(section, key, value); });
}

bool PrivateProfile::DeleteKey(const std::string& section, const std::string& key) {
    return Apply([&](Batch& batch) { batch.DeleteKey(section, key); });
}

bool PrivateProfile::DeleteSection(const std::string& section) {
    return Apply([&](Batch& batch) { batch.DeleteSection(section); });
}

std::size_t PrivateProfile::ReadValue(const std::wstring& section, const std::wstring& key,
                                      const std::wstring& defaultValue, std::size_t bufferSize,
                                      std::wstring* value) const {
    std::string narrow;
    *value = FindValue(path_, WideToCp1251(section), WideToCp1251(key), &narrow) ? Cp1251ToWide(narrow) : defaultValue;
    value->resize(CutToBuffer(value->size(), bufferSize));
    return value->size();
}

bool PrivateProfile::WriteValue(const std::wstring& section, const std::wstring& key, const std::wstring& value) {
    return WriteValue(WideToCp1251(section), WideToCp1251(key), WideToCp1251(value));
}

}  // namespace platform
