#pragma once
// The identity of a live stream: one camera in one format.
#include <cstdint>

namespace ffmpeg {

enum StreamFormat : int {
    kFormatNone = 0,  // the request named no known format
    kFormatWebm = 1,
    kFormatOgg = 2,
    kFormatFlv = 3,
    kFormatHls = 4,
};

struct StreamKey {
    int camera = 0;                  // 1 to 2048
    std::uint8_t firstReserved = 0;  // always 0 here
    std::uint8_t secondReserved = 0;
    int reservedNumber = 0;
    int format = kFormatNone;

    bool operator==(const StreamKey& other) const {
        return camera == other.camera && firstReserved == other.firstReserved &&
               secondReserved == other.secondReserved && reservedNumber == other.reservedNumber &&
               format == other.format;
    }
    bool operator!=(const StreamKey& other) const { return !(*this == other); }
};

}  // namespace ffmpeg
