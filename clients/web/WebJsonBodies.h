#pragma once
// The JSON bodies of the web API's answers: compact, keys in ascending byte order.
#include <string>
#include <vector>

namespace zor_stuff {

struct ThumbnailEntry {
    int camera;
    std::string address;
};

std::string StatusBody();
// The id is written as a string, so a client never reads it through a rounding number.
std::string SessionBody(const std::string& sessionId);
std::string CamerasBody(const std::vector<int>& cameras);
std::string ThumbnailBody(int camera, const std::string& address);
// An empty list is written as null (web clients test for it), not as [].
std::string ThumbnailsBody(const std::vector<ThumbnailEntry>& entries);

}  // namespace zor_stuff
