#pragma once
// The bridge to the video-server link as the protocol handlers and the frame pump see it.
#include <string>
#include <vector>

#include "serverlink/registry/IZorServerManager.h"

namespace meta {
class SessionInfo;
}

namespace interfaces {

class InterfaceZorHelper {
public:
    // The cameras of all video servers as last read from the registry.
    virtual std::vector<CameraInfo> GetCameraInfos() = 0;
    // Registers interest in the camera's live frames for the next 2 seconds.
    virtual void RequestCamera(int camera, bool flag) = 0;
    // True when the user was found and the session's rights and camera tables were filled.
    virtual bool FillSessionRights(std::string password, meta::SessionInfo* session) = 0;
    // The size of the packet-protocol header, 80.
    virtual int GetPacketHeaderSize() = 0;

protected:
    ~InterfaceZorHelper() = default;
};

}  // namespace interfaces
