/*
 * Encodes and decodes the protocol records through one field-list template per record, each
 * visiting fields at its layout namespace's offsets with either a FieldWriter or a FieldReader.
 * Encoders first grow the output by the record's full wire size, zero-filled, so padding bytes and
 * offsets no field covers go out as zeros. Decoders check the size with Fits first and return
 * before reading anything when it fails, which leaves out unchanged.
 */
#include "serverlink/protocol/ZorRecords.h"

#include "serverlink/protocol/FieldCodec.h"

namespace zor {

namespace {

using detail::FieldReader;
using detail::FieldWriter;

// Each call names its offset, so placement comes from the layout constants; the camera flags,
// rights and reserved arrays go through the same visitor as the integers.
template <typename Io, typename Record>
void ServerDataFields(const Io& io, Record& r) {
    using namespace server_data_layout;
    io(kFirstCamera, r.firstCamera);
    io(kLastCamera, r.lastCamera);
    io(kCameraCount, r.cameraCount);
    io(kCameraFlags, r.cameraFlags);
    io(kRights, r.rights);
    io(kReserved, r.reserved);
}

// The calls follow wire order, where part 4 and part 3 lengths sit at +16 and +20, ahead of the
// time and the other part lengths.
template <typename Io, typename Record>
void CamReqFields(const Io& io, Record& r) {
    using namespace cam_req_layout;
    io(kCamera, r.camera);
    io(kWidth, r.width);
    io(kHeight, r.height);
    io(kZero12, r.zero12);
    io(kPart4Length, r.part4Length);
    io(kPart3Length, r.part3Length);
    io(kTime, r.time);
    io(kFrameId, r.frameId);
    io(kPart1Length, r.part1Length);
    io(kPart2Length, r.part2Length);
    io(kPart5Length, r.part5Length);
}

template <typename Io, typename Record>
void CamReqExFields(const Io& io, Record& r) {
    using namespace cam_req_ex_layout;
    // The first 48 bytes reuse the short form's list, which works because the extended record
    // derives from it; the extension then fills bytes 48 to 71.
    CamReqFields(io, r);
    io(kExtendedMarker, r.extendedMarker);
    io(kZero50, r.zero50);
    io(kPart6Length, r.part6Length);
    io(kZero68, r.zero68);
}

template <typename Io, typename Record>
void StatusEntryFields(const Io& io, Record& r) {
    using namespace cam_status_layout;
    io(kByte0, r.byte0);
    io(kByte1, r.byte1);
    io(kByte2, r.byte2);
    io(kByte3, r.byte3);
    io(kValue4, r.value4);
    io(kByte6, r.byte6);
    io(kByte7, r.byte7);
    io(kValue8, r.value8);
    io(kByte10, r.byte10);
    io(kByte11, r.byte11);
}

// Padding at byte 1, bytes 6 and 7, 20 to 23 and 36 to 39 is never visited: encoding leaves the
// zeros Grow wrote, decoding ignores those bytes.
template <typename Io, typename Record>
void AlarmFields(const Io& io, Record& r) {
    using namespace cam_alarm_layout;
    io(kAlarmState, r.alarmState);
    io(kValueA, r.valueA);
    io(kValueB, r.valueB);
    io(kValueC, r.valueC);
    io(kValueD, r.valueD);
    io(kValueE, r.valueE);
    io(kFlagF, r.flagF);
    io(kFlagG, r.flagG);
}

// Room for one record at the end of out, zero-filled so that padding goes out as zeros.
std::uint8_t* Grow(std::vector<std::uint8_t>& out, std::size_t size) {
    const std::size_t at = out.size();
    // The pointer is taken after the resize, because resizing may move the vector's storage.
    out.resize(at + size, 0);
    return out.data() + at;
}

bool Fits(const std::uint8_t* data, std::size_t size, std::size_t recordSize) {
    // A null pointer fails even when size is large enough.
    return data != nullptr && size >= recordSize;
}

}  // namespace

void AppendRecord(std::vector<std::uint8_t>& out, const TServerData& r) {
    ServerDataFields(FieldWriter(Grow(out, kServerDataSize)), r);
}

void AppendRecord(std::vector<std::uint8_t>& out, const TRealCamReqFromServer& r) {
    CamReqFields(FieldWriter(Grow(out, kCamReqSize)), r);
}

void AppendRecord(std::vector<std::uint8_t>& out, const TRealCamReqFromServerEX& r) {
    // Writes all 72 bytes, the base fields included.
    CamReqExFields(FieldWriter(Grow(out, kCamReqExSize)), r);
}

void AppendRecord(std::vector<std::uint8_t>& out, const TCamStatusEntry& r) {
    StatusEntryFields(FieldWriter(Grow(out, kCamStatusEntrySize)), r);
}

void AppendRecord(std::vector<std::uint8_t>& out, const TCamStatusData& r) {
    // The 128 entries go out back to back, 12 bytes each, 1536 bytes in all.
    for (const TCamStatusEntry& entry : r.entries) AppendRecord(out, entry);
}

void AppendRecord(std::vector<std::uint8_t>& out, const TCamAlarmData& r) {
    AlarmFields(FieldWriter(Grow(out, kCamAlarmDataSize)), r);
}

bool DecodeRecord(const std::uint8_t* data, std::size_t size, TServerData& out) {
    if (!Fits(data, size, kServerDataSize)) return false;
    ServerDataFields(FieldReader(data), out);
    return true;
}

bool DecodeRecord(const std::uint8_t* data, std::size_t size, TRealCamReqFromServer& out) {
    if (!Fits(data, size, kCamReqSize)) return false;
    CamReqFields(FieldReader(data), out);
    return true;
}

bool DecodeRecord(const std::uint8_t* data, std::size_t size, TRealCamReqFromServerEX& out) {
    if (!Fits(data, size, kCamReqExSize)) return false;
    CamReqExFields(FieldReader(data), out);
    return true;
}

bool DecodeRecord(const std::uint8_t* data, std::size_t size, TCamStatusEntry& out) {
    if (!Fits(data, size, kCamStatusEntrySize)) return false;
    StatusEntryFields(FieldReader(data), out);
    return true;
}

bool DecodeRecord(const std::uint8_t* data, std::size_t size, TCamStatusData& out) {
    // The whole 1536-byte block is checked once, so no entry is read unless every entry fits.
    if (!Fits(data, size, kCamStatusDataSize)) return false;
    for (std::size_t i = 0; i < out.entries.size(); ++i)
        StatusEntryFields(FieldReader(data + i * kCamStatusEntrySize), out.entries[i]);
    return true;
}

bool DecodeRecord(const std::uint8_t* data, std::size_t size, TCamAlarmData& out) {
    if (!Fits(data, size, kCamAlarmDataSize)) return false;
    AlarmFields(FieldReader(data), out);
    return true;
}

}  // namespace zor
