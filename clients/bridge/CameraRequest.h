#pragma once
// One camera some client wants live frames of, renewed by every request for it.
namespace zor_stuff {

struct CameraRequest {
    int camera = 0;          // registry number, 1..2048
    double lastRequest = 0;  // UTC, OLE date
    // Frames from stream 0 rather than the lighter stream 1. Once a requester sets it, it
    // stays set until the entry expires.
    bool flag = false;
    // Asked only because its server connected, for one picture: the entry goes with the
    // first frame stored for it, unless a client asks for the camera meanwhile.
    bool untilFrame = false;
};

}  // namespace zor_stuff
