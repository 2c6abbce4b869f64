#pragma once
// What the packet-protocol commands work with besides the request and the session: the
// bridge, the registry, the two frame stores, the archive slots and the JPEG quality of
// this request. One bundle, so each command handler is a plain function of its inputs.
namespace interfaces {
class InterfaceZorHelper;
}
class IZorServerManager;

namespace zor_stuff {

class FrameStorage;
class ArchiveSessionProvider;

struct PacketServices {
    interfaces::InterfaceZorHelper* helper = nullptr;
    IZorServerManager* serverManager = nullptr;
    FrameStorage* liveFrameStore = nullptr;
    FrameStorage* archiveFrameStore = nullptr;
    ArchiveSessionProvider* archiveSlotProvider = nullptr;
    int jpegQuality = 65;
};

}  // namespace zor_stuff
