#pragma once
// The replies of the HTTP side: status lines, header lines in their order, the date and the
// content types. Pure and re-entrant; the current time comes from a clock tests can fix.
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

constexpr char kMimeJson[] = "application/json; charset=utf-8";
constexpr char kMimeJpeg[] = "image/jpeg";
constexpr char kMimePlaylist[] = "application/x-mpegURL";
constexpr char kMimeSegment[] = "video/MP2T";

class HttpClock {
public:
    // Seconds since 1970-01-01 00:00:00 UTC.
    virtual std::time_t UtcSeconds() const = 0;

protected:
    ~HttpClock() = default;
};

// The second-resolution UTC clock.
const HttpClock& SystemHttpClock();

// "Mon, 14 Dec 2026 16:20:05 GMT" in English whatever the locale; empty if formatting fails.
std::string FormatHttpDate(std::time_t utcSeconds);

// status is 404 or 500.
std::string MakeErrorReply(int status, const HttpClock& clock = SystemHttpClock());
std::string MakeJsonReply(const std::string& body, const HttpClock& clock = SystemHttpClock());
std::vector<std::uint8_t> MakeFileReply(const std::vector<std::uint8_t>& content, const std::string& type,
                                        const std::string& disposition, const HttpClock& clock = SystemHttpClock());
std::vector<std::uint8_t> MakePlaylistReply(const std::vector<std::uint8_t>& content, const std::string& name,
                                            const HttpClock& clock = SystemHttpClock());
std::vector<std::uint8_t> MakeSegmentReply(const std::vector<std::uint8_t>& content, const std::string& name,
                                           const HttpClock& clock = SystemHttpClock());
