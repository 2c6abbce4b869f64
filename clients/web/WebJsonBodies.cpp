#include "clients/web/WebJsonBodies.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace zor_stuff {
namespace {

// nlohmann's default object is an ordered map, so keys come out sorted.
nlohmann::json OkObject() {
    nlohmann::json body = nlohmann::json::object();
    body["status"] = "OK";
    return body;
}

nlohmann::json ThumbnailObject(int camera, const std::string& address) {
    return nlohmann::json{{"camera", std::to_string(camera)}, {"src", address}};
}

// A text as a JSON string, byte for byte as the library writes it.
void AppendJsonString(std::string& out, const std::string& text) {
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        return c >= 0x20 && c <= 0x7E && c != '"' && c != '\\';
    });
    if (!plain) {
        out += nlohmann::json(text).dump();
        return;
    }
    out += '"';
    out += text;
    out += '"';
}

}  // namespace

std::string StatusBody() { return OkObject().dump(); }

std::string SessionBody(const std::string& sessionId) {
    nlohmann::json body = OkObject();
    body["id"] = sessionId;
    body["start"] = "";
    return body.dump();
}

std::string CamerasBody(const std::vector<int>& cameras) {
    nlohmann::json body = OkObject();
    body["cameras"] = nlohmann::json::array();
    for (int camera : cameras) body["cameras"].push_back(camera);
    return body.dump();
}

std::string ThumbnailBody(int camera, const std::string& address) {
    nlohmann::json body = ThumbnailObject(camera, address);
    body["status"] = "OK";
    return body.dump();
}

std::string ThumbnailsBody(const std::vector<ThumbnailEntry>& entries) {
    if (entries.empty()) {
        nlohmann::json body = OkObject();
        body["thumbnails"] = nullptr;
        return body.dump();
    }
    // Written straight into one string: the list of a large renumbering has thousands of
    // entries, and a tree of them took an allocation or more per entry and several
    // milliseconds per reply on a client I/O thread, which other clients' requests wait for.
    constexpr char kEntryStart[] = "{\"camera\":\"";
    constexpr char kEntrySource[] = "\",\"src\":";
    std::size_t size = 64;
    for (const ThumbnailEntry& entry : entries) size += entry.address.size() + sizeof kEntryStart + sizeof kEntrySource + 16;
    std::string body;
    body.reserve(size);
    body += "{\"status\":\"OK\",\"thumbnails\":[";
    for (std::size_t k = 0; k < entries.size(); ++k) {
        if (k > 0) body += ',';
        body += kEntryStart;
        body += std::to_string(entries[k].camera);
        body += kEntrySource;
        AppendJsonString(body, entries[k].address);
        body += '}';
    }
    body += "]}";
    return body;
}

}  // namespace zor_stuff
