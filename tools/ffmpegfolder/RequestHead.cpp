/*
 * Parses the head of an HTTP request into its method, its path and how its body ends. The first
 * line must hold a method, a target starting with '/' and a version starting with HTTP/. Each
 * later line with a colon is read as a header, and only Transfer-Encoding and Content-Length are
 * kept.
 */
#include "tools/ffmpegfolder/RequestHead.h"

#include <cctype>
#include <sstream>

namespace ffserver {

namespace {

std::string Lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Strips spaces, tabs and carriage returns at both ends, so CRLF lines read like LF ones. Text
// that is all blanks gives an empty string.
std::string Trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

std::optional<RequestHead> ParseRequestHead(const std::string& head) {
    std::istringstream lines(head);
    std::string line;
    if (!std::getline(lines, line)) return std::nullopt;
    std::istringstream words(Trim(line));
    RequestHead request;
    std::string target, version;
    // Extraction splits on whitespace, so any words after the version are ignored.
    if (!(words >> request.method >> target >> version) || target.empty() || target[0] != '/' ||
        version.rfind("HTTP/", 0) != 0) {
        return std::nullopt;
    }
    // The query is dropped: /a?b=1 gives /a, and a target without '?' is kept whole.
    request.path = target.substr(0, target.find('?'));
    while (std::getline(lines, line)) {
        const std::size_t colon = line.find(':');
        // A line without a colon is skipped rather than rejected.
        if (colon == std::string::npos) continue;
        const std::string name = Lower(Trim(line.substr(0, colon)));
        const std::string value = Trim(line.substr(colon + 1));
        if (name == "transfer-encoding") {
            // Any value that contains "chunked", in any letter case, counts. A repeated header
            // overrides the earlier one.
            request.chunked = Lower(value).find("chunked") != std::string::npos;
        } else if (name == "content-length") {
            // At most 18 digits keeps stoull within 64 bits. A sign, an inner space or an empty
            // value rejects the whole head, and when the header repeats the last value wins.
            if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos) {
                return std::nullopt;
            }
            request.contentLength = std::stoull(value);
        }
    }
    return request;
}

}  // namespace ffserver
