#include "clients/web/WebJsonBodies.h"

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
    nlohmann::json body = OkObject();
    body["thumbnails"] = nullptr;
    for (const ThumbnailEntry& entry : entries) {
        body["thumbnails"].push_back(ThumbnailObject(entry.camera, entry.address));
    }
    return body.dump();
}

}  // namespace zor_stuff
