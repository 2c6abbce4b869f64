/*
 * Clears a recycled sequence for its next packet, and reads its time table with the index clamped
 * to the table's ends.
 */
#include "serverlink/decode/Sequence.h"

namespace processing {

void Sequence::Reset() {
    decodedCount = timeIndex = startCodeKind = framesPerSecond = 0;
    duration = 0;
    zero = hasTimeTable = decoderFlag = fed = 0;
    // clear keeps the vectors' capacity, which the best-fit pool relies on when reusing buffers.
    times.clear();
    data.clear();
    dataPointer = nullptr;
    dataLength = 0;
}

double Sequence::TimeAtIndex() const {
    if (times.empty()) return 0;
    // A negative index gives the first time; an empty table gives 0.
    if (timeIndex < 0) return times.front();
    if (static_cast<std::size_t>(timeIndex) >= times.size()) return times.back();
    return times[static_cast<std::size_t>(timeIndex)];
}

}  // namespace processing
