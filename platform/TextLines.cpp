/*
 * Splits text on LF, dropping a CR that stands right before it, and joins lines with CR LF.
 */
#include "platform/TextLines.h"

namespace platform {

std::vector<std::string> SplitTextLines(const std::string& contents) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < contents.size()) {
        auto end = contents.find('\n', start);
        // The next start is taken before end moves back over a CR; for example "a\r\nb" gives "a"
        // then "b", and "a\n" gives only "a".
        const std::size_t next = end == std::string::npos ? contents.size() : end + 1;
        if (end == std::string::npos) end = contents.size();
        if (end > start && contents[end - 1] == '\r') --end;
        lines.push_back(contents.substr(start, end - start));
        start = next;
    }
    return lines;
}

std::string JoinTextLines(const std::vector<std::string>& lines) {
    std::string contents;
    for (const auto& line : lines) {
        contents += line;
        contents += "\r\n";
    }
    return contents;
}

}  // namespace platform
