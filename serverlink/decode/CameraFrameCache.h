#pragma once
// The registry's per-camera record of the last live frame: what the next live request
// sends to the server, and the last full picture on which block updates are laid.
#include <cstdint>
#include <vector>

struct CameraFrameCache {
    int cameraIndex = 0;
    int lastFrameId = 0;
    double lastFrameTime = 0;
    std::vector<std::uint8_t> basePicture;  // YUYV or grey
    int baseWidth = 0;
    int baseHeight = 0;
    int baseColour = 0;
};
