/*
 * Appends one fixed-size camera parameter record to a byte buffer: the record is zero-filled, the
 * name is copied into its head, and fixed little-endian values are written at fixed offsets.
 */
#include "clients/packet/CameraParameterRecord.h"

#include "serverlink/protocol/LittleEndian.h"

#include <algorithm>
#include <cstring>

namespace zor_stuff {

void AppendCameraParameterRecord(std::vector<std::uint8_t>& out, const std::string& name) {
    const std::size_t start = out.size();
    // resize keeps the bytes already in out and zero-fills the new record, so any offset not
    // written below reads as zero.
    out.resize(start + kCameraParameterRecordSize, 0);
    // The pointer is taken after the resize, which may move the buffer's storage.
    std::uint8_t* p = out.data() + start;
    // A name of kCameraParameterNameBytes or more is cut to that many bytes with no zero after it;
    // a shorter one is followed by the zero fill.
    std::memcpy(p, name.data(), std::min(name.size(), kCameraParameterNameBytes));
    p[60] = 1;
    zor::WriteLE<std::uint32_t>(p + 64, 2);
    zor::WriteLE<std::uint32_t>(p + 68, 128);
    zor::WriteLE<std::uint32_t>(p + 72, 108);
    p[76] = 1;
    zor::WriteLE<std::uint64_t>(p + 80, 145);
    zor::WriteLE<std::uint16_t>(p + 88, 0x0101);
    zor::WriteLE<std::uint32_t>(p + 92, 5);
    zor::WriteLE<std::uint16_t>(p + 96, 1);
    zor::WriteLE<std::uint32_t>(p + 100, 7);
    zor::WriteLE<std::uint32_t>(p + 104, 5);
    zor::WriteLE<std::uint16_t>(p + 108, 0x0101);
    zor::WriteLE<std::uint32_t>(p + 112, 4);
    zor::WriteLE<std::uint32_t>(p + 116, 3);
    zor::WriteLE<std::uint32_t>(p + 572, 5);
    zor::WriteLE<std::uint32_t>(p + 584, 7);
    zor::WriteLE<std::uint32_t>(p + 588, 3);
    p[592] = 1;
    // The two fields the clients' own layout places off their natural alignment.
    zor::WriteLE<std::uint32_t>(p + 593, 85);
    p[599] = 1;
    zor::WriteLE<std::uint16_t>(p + 667, 0xA000);
}

}  // namespace zor_stuff
