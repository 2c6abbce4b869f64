#pragma once
// FLV: the file header, the script tags and the AVC sequence header are the header; each
// other tag with its trailing size is a unit, a key unit for a video key frame.
#include "tools/ffmpegfolder/ContainerSplitter.h"

namespace ffserver {

class FlvSplitter : public ContainerSplitter {
protected:
    Piece Next(const std::uint8_t* data, std::size_t size) override;

private:
    bool fileHeaderSeen_ = false;
};

}  // namespace ffserver
