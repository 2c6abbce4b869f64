/*
 * Serializes the camera records to little-endian bytes and back. Each AppendRecord grows the
 * output by the record's fixed size, filling it with zeros, and writes every field at its layout
 * offset, so any byte no field covers stays zero. Each DecodeRecord first checks for a null
 * pointer and for at least that many bytes, and returns false without touching the record when
 * either check fails; otherwise it reads the same offsets. The basic and extended camera requests
 * share one field writer and one reader, and so do single status entries and the status block.
 */
#include "serverlink/ZorRecords.h"

#include "serverlink/LittleEndian.h"

#include <cstring>

namespace zor {

namespace {

// The new bytes are zero-filled so gaps between fields come out as zeros; the returned pointer is
// valid only until out next resizes, which is why each AppendRecord grows once and then writes.
std::uint8_t* Grow(std::vector<std::uint8_t>& out, std::size_t size) {
    const std::size_t at = out.size();
    out.resize(at + size, 0);
    return out.data() + at;
}

// A raw copy of a fixed byte array, with no change of byte order.
template <std::size_t N>
void PutBytes(std::uint8_t* p, const std::array<std::uint8_t, N>& bytes) {
    std::memcpy(p, bytes.data(), N);
}

template <std::size_t N>
void GetBytes(const std::uint8_t* p, std::array<std::uint8_t, N>& bytes) {
    std::memcpy(bytes.data(), p, N);
}

// Writes only the fields of the basic request; the extended request passes its base part here and
// adds its own fields afterwards.
void WriteCamReq(std::uint8_t* p, const TRealCamReqFromServer& r) {
    using namespace cam_req_layout;
    WriteLE(p + kCamera, r.camera);
    WriteLE(p + kWidth, r.width);
    WriteLE(p + kHeight, r.height);
    WriteLE(p + kZero12, r.zero12);
    WriteLE(p + kPart4Length, r.part4Length);
    WriteLE(p + kPart3Length, r.part3Length);
    WriteLE(p + kTime, r.time);
    WriteLE(p + kFrameId, r.frameId);
    WriteLE(p + kPart1Length, r.part1Length);
    WriteLE(p + kPart2Length, r.part2Length);
    WriteLE(p + kPart5Length, r.part5Length);
}

void ReadCamReq(const std::uint8_t* p, TRealCamReqFromServer& r) {
    using namespace cam_req_layout;
    r.camera = ReadLE<std::int32_t>(p + kCamera);
    r.width = ReadLE<std::int32_t>(p + kWidth);
    r.height = ReadLE<std::int32_t>(p + kHeight);
    r.zero12 = ReadLE<std::int32_t>(p + kZero12);
    r.part4Length = ReadLE<std::int32_t>(p + kPart4Length);
    r.part3Length = ReadLE<std::int32_t>(p + kPart3Length);
    r.time = ReadLE<double>(p + kTime);
    r.frameId = ReadLE<std::int32_t>(p + kFrameId);
    r.part1Length = ReadLE<std::int32_t>(p + kPart1Length);
    r.part2Length = ReadLE<std::int32_t>(p + kPart2Length);
    r.part5Length = ReadLE<std::int32_t>(p + kPart5Length);
}

void WriteStatusEntry(std::uint8_t* p, const TCamStatusEntry& r) {
    using namespace cam_status_layout;
    // Single-byte fields are stored directly; only the two 16-bit values need a byte order.
    p[kByte0] = r.byte0;
    p[kByte1] = r.byte1;
    p[kByte2] = r.byte2;
    p[kByte3] = r.byte3;
    WriteLE(p + kValue4, r.value4);
    p[kByte6] = r.byte6;
    p[kByte7] = r.byte7;
    WriteLE(p + kValue8, r.value8);
    p[kByte10] = r.byte10;
    p[kByte11] = r.byte11;
}

void ReadStatusEntry(const std::uint8_t* p, TCamStatusEntry& r) {
    using namespace cam_status_layout;
    r.byte0 = p[kByte0];
    r.byte1 = p[kByte1];
    r.byte2 = p[kByte2];
    r.byte3 = p[kByte3];
    r.value4 = ReadLE<std::int16_t>(p + kValue4);
    r.byte6 = p[kByte6];
    r.byte7 = p[kByte7];
    r.value8 = ReadLE<std::int16_t>(p + kValue8);
    r.byte10 = p[kByte10];
    r.byte11 = p[kByte11];
}

}  // namespace

void AppendRecord(std::vector<std::uint8_t>& out, const TServerData& r) {
    using namespace server_data_layout;
    std::uint8_t* p = Grow(out, kServerDataSize);
    WriteLE(p + kFirstCamera, r.firstCamera);
    WriteLE(p + kLastCamera, r.lastCamera);
    WriteLE(p + kCameraCount, r.cameraCount);
    // The flags, rights and reserved bytes are copied as raw arrays.
    PutBytes(p + kCameraFlags, r.cameraFlags);
    PutBytes(p + kRights, r.rights);
    PutBytes(p + kReserved, r.reserved);
}

void AppendRecord(std::vector<std::uint8_t>& out, const TRealCamReqFromServer& r) {
    WriteCamReq(Grow(out, kCamReqSize), r);
}

void AppendRecord(std::vector<std::uint8_t>& out, const TRealCamReqFromServerEX& r) {
    using namespace cam_req_ex_layout;
    std::uint8_t* p = Grow(out, kCamReqExSize);
    // The base fields land at their basic offsets inside the larger extended block.
    WriteCamReq(p, r);
    WriteLE(p + kExtendedMarker, r.extendedMarker);
    PutBytes(p + kZero50, r.zero50);
    WriteLE(p + kPart6Length, r.part6Length);
    PutBytes(p + kZero68, r.zero68);
}

void AppendRecord(std::vector<std::uint8_t>& out, const TCamStatusEntry& r) {
    WriteStatusEntry(Grow(out, kCamStatusEntrySize), r);
}

void AppendRecord(std::vector<std::uint8_t>& out, const TCamStatusData& r) {
    std::uint8_t* p = Grow(out, kCamStatusDataSize);
    // Entries are written back to back, kCamStatusEntrySize bytes apart, inside one block of
    // kCamStatusDataSize bytes; the number written is the number in r.entries.
    for (const TCamStatusEntry& entry : r.entries) {
        WriteStatusEntry(p, entry);
        p += kCamStatusEntrySize;
    }
}

void AppendRecord(std::vector<std::uint8_t>& out, const TCamAlarmData& r) {
    using namespace cam_alarm_layout;
    std::uint8_t* p = Grow(out, kCamAlarmDataSize);
    p[kAlarmState] = r.alarmState;
    WriteLE(p + kValueA, r.valueA);
    WriteLE(p + kValueB, r.valueB);
    WriteLE(p + kValueC, r.valueC);
    WriteLE(p + kValueD, r.valueD);
    WriteLE(p + kValueE, r.valueE);
    WriteLE(p + kFlagF, r.flagF);
    WriteLE(p + kFlagG, r.flagG);
}

bool DecodeRecord(const std::uint8_t* p, std::size_t size, TServerData& r) {
    using namespace server_data_layout;
    // Bytes beyond the record are ignored, so a caller can decode from a longer buffer.
    if (p == nullptr || size < kServerDataSize) return false;
    r.firstCamera = ReadLE<std::int32_t>(p + kFirstCamera);
    r.lastCamera = ReadLE<std::int32_t>(p + kLastCamera);
    r.cameraCount = ReadLE<std::int32_t>(p + kCameraCount);
    GetBytes(p + kCameraFlags, r.cameraFlags);
    GetBytes(p + kRights, r.rights);
    GetBytes(p + kReserved, r.reserved);
    return true;
}

bool DecodeRecord(const std::uint8_t* p, std::size_t size, TRealCamReqFromServer& r) {
    if (p == nullptr || size < kCamReqSize) return false;
    ReadCamReq(p, r);
    return true;
}

bool DecodeRecord(const std::uint8_t* p, std::size_t size, TRealCamReqFromServerEX& r) {
    using namespace cam_req_ex_layout;
    // The size check needs the full extended size, not just the basic one, before either part is
    // read.
    if (p == nullptr || size < kCamReqExSize) return false;
    ReadCamReq(p, r);
    r.extendedMarker = ReadLE<std::uint16_t>(p + kExtendedMarker);
    GetBytes(p + kZero50, r.zero50);
    r.part6Length = ReadLE<std::int32_t>(p + kPart6Length);
    GetBytes(p + kZero68, r.zero68);
    return true;
}

bool DecodeRecord(const std::uint8_t* p, std::size_t size, TCamStatusEntry& r) {
    if (p == nullptr || size < kCamStatusEntrySize) return false;
    ReadStatusEntry(p, r);
    return true;
}

bool DecodeRecord(const std::uint8_t* p, std::size_t size, TCamStatusData& r) {
    if (p == nullptr || size < kCamStatusDataSize) return false;
    // Reads one entry for each element of r.entries, each one kCamStatusEntrySize bytes after the
    // last; the size check covers the whole block.
    for (TCamStatusEntry& entry : r.entries) {
        ReadStatusEntry(p, entry);
        p += kCamStatusEntrySize;
    }
    return true;
}

bool DecodeRecord(const std::uint8_t* p, std::size_t size, TCamAlarmData& r) {
    using namespace cam_alarm_layout;
    if (p == nullptr || size < kCamAlarmDataSize) return false;
    r.alarmState = p[kAlarmState];
    r.valueA = ReadLE<std::int16_t>(p + kValueA);
    r.valueB = ReadLE<std::int16_t>(p + kValueB);
    // Field widths differ: valueC and valueE are 64-bit, valueD is 32-bit, and the rest are
    // 16-bit.
    r.valueC = ReadLE<std::int64_t>(p + kValueC);
    r.valueD = ReadLE<std::int32_t>(p + kValueD);
    r.valueE = ReadLE<std::int64_t>(p + kValueE);
    r.flagF = ReadLE<std::int16_t>(p + kFlagF);
    r.flagG = ReadLE<std::int16_t>(p + kFlagG);
    return true;
}

}  // namespace zor
