#pragma once
// WebM: everything before the first Cluster is the header; each Cluster is a unit, a key
// unit when its first SimpleBlock is a key frame. Clusters must carry their size (a live
// muxer writes them whole).
#include "tools/ffmpegfolder/ContainerSplitter.h"

namespace ffserver {

class WebmSplitter : public ContainerSplitter {
protected:
    Piece Next(const std::uint8_t* data, std::size_t size) override;

private:
    bool ebmlSeen_ = false;
    bool segmentSeen_ = false;
};

}  // namespace ffserver
