/*
 * Builds the byte texts of HTTP replies. Head writes the status line, a Date from the given clock,
 * the Server line and Content-Length. Each Make function then adds its own header lines, the
 * any-origin line, the blank line and the body. Dates are formatted once per second per thread
 * through DateOf. Playlist and segment replies are file replies with a fixed content type and an
 * attachment disposition.
 */
#include "clients/http/HttpReplies.h"

#include "common/TimeHelpers.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <exception>
#include <locale>
#include <sstream>

namespace {

// The date of the second last asked for on this thread: replies come many a second, and
// the facet's stream and locale cost more than the rest of a reply.
const std::string& DateOf(std::time_t utcSeconds) {
    // Starting at 0 with the text of 0 keeps the pair consistent, so a first call for second 0 is
    // served from the cache.
    thread_local std::time_t lastSeconds = 0;
    thread_local std::string lastText = FormatHttpDate(0);
    if (utcSeconds != lastSeconds) {
        lastText = FormatHttpDate(utcSeconds);
        lastSeconds = utcSeconds;
    }
    return lastText;
}

// The lines every reply begins with, up to its Content-Length line.
std::string Head(const char* statusLine, std::size_t contentLength, const timing::Clock& clock) {
    std::string head = statusLine;
    head += "\r\nDate: ";
    // The cast truncates the seconds, so every reply within one second reuses the cached text.
    head += DateOf(static_cast<std::time_t>(UnixSecondsFromOleDate(clock.UtcNow())));
    head += "\r\nServer: KVORA/0.9\r\nContent-Length: ";
    head += std::to_string(contentLength);
    head += "\r\n";
    return head;
}

constexpr char kAnyOrigin[] = "Access-Control-Allow-Origin: *\r\n";

}  // namespace

std::string FormatHttpDate(std::time_t utcSeconds) {
    try {
        std::ostringstream out;
        // The classic locale under boost's facet keeps the names English whatever the
        // process locale is.
        out.imbue(std::locale(std::locale::classic(),
                              new boost::posix_time::time_facet("%a, %d %b %Y %H:%M:%S GMT")));
        // If the stream or facet throws, the catch returns an empty string and the Date line is
        // left blank.
        out << boost::posix_time::from_time_t(utcSeconds);
        return out.str();
    } catch (const std::exception&) {
        return {};
    }
}

std::string MakeErrorReply(int status, const timing::Clock& clock) {
    // Any status other than 404 gives 500, with no body and Content-Length 0.
    std::string reply =
        Head(status == 404 ? "HTTP/1.1 404 Not Found" : "HTTP/1.1 500 Internal Server Error", 0, clock);
    reply += kAnyOrigin;
    reply += "\r\n";
    return reply;
}

std::string MakeJsonReply(const std::string& body, const timing::Clock& clock) {
    std::string reply = Head("HTTP/1.1 200 OK", body.size(), clock);
    // An empty body gets no Content-Type line, only Content-Length: 0.
    if (!body.empty()) {
        reply += "Content-Type: ";
        reply += kMimeJson;
        reply += "\r\n";
    }
    reply += kAnyOrigin;
    reply += "\r\n";
    reply += body;
    return reply;
}

std::vector<std::uint8_t> MakeFileReply(const std::vector<std::uint8_t>& content, const std::string& type,
                                        const std::string& disposition, const timing::Clock& clock) {
    std::string head = Head("HTTP/1.1 200 OK", content.size(), clock);
    if (!type.empty())
        head += "Content-Type: " + type + "\r\n";
    if (!disposition.empty())
        head += "Content-Disposition: " + disposition + "\r\n";
    // Only file replies ask to keep the connection open; JSON and error replies send no Connection
    // line.
    head += "Keep-Alive: timeout=5, max=100\r\n"
            "Connection: Keep-Alive\r\n";
    head += kAnyOrigin;
    head += "Cache-Control: no-store, must-revalidate\r\n"
            "Pragma: no-cache\r\n"
            "Expires: 0\r\n"
            "\r\n";
    std::vector<std::uint8_t> reply;
    // Reserving the full size first lets the head and content go in with one allocation.
    reply.reserve(head.size() + content.size());
    reply.assign(head.begin(), head.end());
    reply.insert(reply.end(), content.begin(), content.end());
    return reply;
}

std::vector<std::uint8_t> MakePlaylistReply(const std::vector<std::uint8_t>& content, const std::string& name,
                                            const timing::Clock& clock) {
    return MakeFileReply(content, kMimePlaylist, "attachment; filename=\"" + name + "\"", clock);
}

std::vector<std::uint8_t> MakeSegmentReply(const std::vector<std::uint8_t>& content, const std::string& name,
                                           const timing::Clock& clock) {
    return MakeFileReply(content, kMimeSegment, "attachment; filename=\"" + name + "\"", clock);
}
