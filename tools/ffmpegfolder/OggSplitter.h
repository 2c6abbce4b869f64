#pragma once
// Ogg with VP8: the first (BOS) page and the other pages whose first packet is a VP8
// header ("OVP80") are the header; every other page is a unit, a key unit when its first
// packet begins on it and is a VP8 key frame. Pages are checked by their CRC.
#include "tools/ffmpegfolder/ContainerSplitter.h"

namespace ffserver {

class OggSplitter : public ContainerSplitter {
protected:
    Piece Next(const std::uint8_t* data, std::size_t size) override;

private:
    bool bosSeen_ = false;
};

// The CRC of an Ogg page (polynomial 0x04C11DB7, no reflection), its CRC field as zeros.
std::uint32_t OggPageCrc(const std::uint8_t* page, std::size_t size);

}  // namespace ffserver
