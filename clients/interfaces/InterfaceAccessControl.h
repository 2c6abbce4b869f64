#pragma once
// The users and the camera renumbering as the bridge to the video servers sees them.
#include <string>
#include <vector>

namespace interfaces {

struct CameraMappingEntry {
    int serverCamera = 0;
    int clientNumber = 0;
};

class InterfaceAccessControl {
public:
    // True when a user with that access code exists (or passwords are not checked); the
    // outputs are then that user's rights.
    virtual bool CheckUser(std::string accessCode, bool& allCameras, std::vector<int>& cameras, int& archive,
                           int& tele, int& state, int& other) = 0;
    // Always true.
    virtual bool GetCameraMapping(std::vector<CameraMappingEntry>& mapping) = 0;

protected:
    ~InterfaceAccessControl() = default;
};

}  // namespace interfaces
