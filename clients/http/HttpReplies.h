#pragma once
// The replies of the HTTP side: status lines, header lines in their order, the date and the
// content types. Pure and re-entrant; the current time comes from a clock tests can fix.
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "common/Clock.h"

constexpr char kMimeJson[] = "application/json; charset=utf-8";
constexpr char kMimeJpeg[] = "image/jpeg";
constexpr char kMimePlaylist[] = "application/x-mpegURL";
constexpr char kMimeSegment[] = "video/MP2T";

// "Mon, 14 Dec 2026 16:20:05 GMT" in English whatever the locale; empty if formatting fails.
std::string FormatHttpDate(std::time_t utcSeconds);

// status is 404 or 500.
std::string MakeErrorReply(int status, const timing::Clock& clock = timing::SystemClock());
std::string MakeJsonReply(const std::string& body, const timing::Clock& clock = timing::SystemClock());
std::vector<std::uint8_t> MakeFileReply(const std::vector<std::uint8_t>& content, const std::string& type,
                                        const std::string& disposition, const timing::Clock& clock = timing::SystemClock());
std::vector<std::uint8_t> MakePlaylistReply(const std::vector<std::uint8_t>& content, const std::string& name,
                                            const timing::Clock& clock = timing::SystemClock());
std::vector<std::uint8_t> MakeSegmentReply(const std::vector<std::uint8_t>& content, const std::string& name,
                                           const timing::Clock& clock = timing::SystemClock());
