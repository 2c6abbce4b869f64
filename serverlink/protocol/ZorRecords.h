#pragma once
// The records that travel in the parts of the packet protocol, with their wire layouts.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zor {

// Connection state of one server slot.
using TSocketState = std::int32_t;
constexpr TSocketState kSocketIdle = 0;
constexpr TSocketState kSocketConnecting = 1;
constexpr TSocketState kSocketNetworkError = 2;
constexpr TSocketState kSocketConnected = 3;
constexpr TSocketState kSocketHostUnreachable = 5;
constexpr TSocketState kSocketRefused = 6;

// Telemetry function code, defined by the video servers and passed through.
using TZorTeleFunction = std::int32_t;

constexpr std::size_t kMaxCamerasPerServer = 128;

// The first data part of the login reply.
struct TServerData {
    std::int32_t firstCamera = 0;  // 0-based camera index
    std::int32_t lastCamera = 0;
    std::int32_t cameraCount = 0;
    std::array<std::uint8_t, kMaxCamerasPerServer> cameraFlags{};
    std::array<std::uint8_t, 4> rights{};  // 0, archive right, 0, telemetry right
    std::array<std::uint8_t, 8> reserved{};
};
constexpr std::size_t kServerDataSize = 152;

namespace server_data_layout {
constexpr std::size_t kFirstCamera = 0;
constexpr std::size_t kLastCamera = 4;
constexpr std::size_t kCameraCount = 8;
constexpr std::size_t kCameraFlags = 12;
constexpr std::size_t kRights = 140;
constexpr std::size_t kReserved = 144;
static_assert(kLastCamera == kFirstCamera + sizeof(TServerData::firstCamera));
static_assert(kCameraCount == kLastCamera + sizeof(TServerData::lastCamera));
static_assert(kCameraFlags == kCameraCount + sizeof(TServerData::cameraCount));
static_assert(kRights == kCameraFlags + sizeof(TServerData::cameraFlags));
static_assert(kReserved == kRights + sizeof(TServerData::rights));
static_assert(kServerDataSize == kReserved + sizeof(TServerData::reserved));
}  // namespace server_data_layout

// One camera of a live-picture request or reply. In a reply the data parts follow the record
// block in the order part 1, 2, 3, 4, 5 (and 6 in the 72-byte form).
struct TRealCamReqFromServer {
    std::int32_t camera = 0;
    std::int32_t width = 0;   // request: largest wanted; reply: sent
    std::int32_t height = 0;
    std::int32_t zero12 = 0;
    std::int32_t part4Length = 0;  // the block update after the picture; request: legacy marker
    std::int32_t part3Length = 0;  // the picture; request: legacy marker
    double time = 0;               // request: last frame held; reply: frame sent
    std::int32_t frameId = 0;
    std::int32_t part1Length = 0;
    std::int32_t part2Length = 0;
    std::int32_t part5Length = 0;
};
constexpr std::size_t kCamReqSize = 48;

namespace cam_req_layout {
constexpr std::size_t kCamera = 0;
constexpr std::size_t kWidth = 4;
constexpr std::size_t kHeight = 8;
constexpr std::size_t kZero12 = 12;
constexpr std::size_t kPart4Length = 16;
constexpr std::size_t kPart3Length = 20;
constexpr std::size_t kTime = 24;
constexpr std::size_t kFrameId = 32;
constexpr std::size_t kPart1Length = 36;
constexpr std::size_t kPart2Length = 40;
constexpr std::size_t kPart5Length = 44;
static_assert(kWidth == kCamera + sizeof(TRealCamReqFromServer::camera));
static_assert(kHeight == kWidth + sizeof(TRealCamReqFromServer::width));
static_assert(kZero12 == kHeight + sizeof(TRealCamReqFromServer::height));
static_assert(kPart4Length == kZero12 + sizeof(TRealCamReqFromServer::zero12));
static_assert(kPart3Length == kPart4Length + sizeof(TRealCamReqFromServer::part4Length));
static_assert(kTime == kPart3Length + sizeof(TRealCamReqFromServer::part3Length));
static_assert(kFrameId == kTime + sizeof(TRealCamReqFromServer::time));
static_assert(kPart1Length == kFrameId + sizeof(TRealCamReqFromServer::frameId));
static_assert(kPart2Length == kPart1Length + sizeof(TRealCamReqFromServer::part1Length));
static_assert(kPart5Length == kPart2Length + sizeof(TRealCamReqFromServer::part2Length));
static_assert(kCamReqSize == kPart5Length + sizeof(TRealCamReqFromServer::part5Length));
}  // namespace cam_req_layout

// The 72-byte form: the 48-byte record, then the extension.
struct TRealCamReqFromServerEX : TRealCamReqFromServer {
    std::uint16_t extendedMarker = 0;  // 1 in a request
    std::array<std::uint8_t, 14> zero50{};
    std::int32_t part6Length = 0;
    std::array<std::uint8_t, 4> zero68{};
};
constexpr std::size_t kCamReqExSize = 72;

namespace cam_req_ex_layout {
constexpr std::size_t kExtendedMarker = 48;
constexpr std::size_t kZero50 = 50;
constexpr std::size_t kPart6Length = 64;
constexpr std::size_t kZero68 = 68;
static_assert(kExtendedMarker == kCamReqSize);
static_assert(kZero50 == kExtendedMarker + sizeof(TRealCamReqFromServerEX::extendedMarker));
static_assert(kPart6Length == kZero50 + sizeof(TRealCamReqFromServerEX::zero50));
static_assert(kZero68 == kPart6Length + sizeof(TRealCamReqFromServerEX::part6Length));
static_assert(kCamReqExSize == kZero68 + sizeof(TRealCamReqFromServerEX::zero68));
}  // namespace cam_req_ex_layout

// One camera's status entry; its meaning is the video servers' business.
struct TCamStatusEntry {
    std::uint8_t byte0 = 0;
    std::uint8_t byte1 = 0;
    std::uint8_t byte2 = 0;
    std::uint8_t byte3 = 0;
    std::int16_t value4 = 0;
    std::uint8_t byte6 = 0;
    std::uint8_t byte7 = 0;
    std::int16_t value8 = 0;
    std::uint8_t byte10 = 0;
    std::uint8_t byte11 = 0;
};
constexpr std::size_t kCamStatusEntrySize = 12;

namespace cam_status_layout {
constexpr std::size_t kByte0 = 0;
constexpr std::size_t kByte1 = 1;
constexpr std::size_t kByte2 = 2;
constexpr std::size_t kByte3 = 3;
constexpr std::size_t kValue4 = 4;
constexpr std::size_t kByte6 = 6;
constexpr std::size_t kByte7 = 7;
constexpr std::size_t kValue8 = 8;
constexpr std::size_t kByte10 = 10;
constexpr std::size_t kByte11 = 11;
static_assert(kByte1 == kByte0 + sizeof(TCamStatusEntry::byte0));
static_assert(kByte2 == kByte1 + sizeof(TCamStatusEntry::byte1));
static_assert(kByte3 == kByte2 + sizeof(TCamStatusEntry::byte2));
static_assert(kValue4 == kByte3 + sizeof(TCamStatusEntry::byte3));
static_assert(kByte6 == kValue4 + sizeof(TCamStatusEntry::value4));
static_assert(kByte7 == kByte6 + sizeof(TCamStatusEntry::byte6));
static_assert(kValue8 == kByte7 + sizeof(TCamStatusEntry::byte7));
static_assert(kByte10 == kValue8 + sizeof(TCamStatusEntry::value8));
static_assert(kByte11 == kByte10 + sizeof(TCamStatusEntry::byte10));
static_assert(kCamStatusEntrySize == kByte11 + sizeof(TCamStatusEntry::byte11));
}  // namespace cam_status_layout

// Status entries of every camera of a server, from its first camera on.
struct TCamStatusData {
    std::array<TCamStatusEntry, kMaxCamerasPerServer> entries{};
};
constexpr std::size_t kCamStatusDataSize = 1536;
static_assert(kCamStatusDataSize == kMaxCamerasPerServer * kCamStatusEntrySize);

// One camera's alarm record; the values A to G are the video servers' business.
struct TCamAlarmData {
    std::uint8_t alarmState = 0;  // non-zero: the camera is in the alarm state
    std::int16_t valueA = 0;
    std::int16_t valueB = 0;
    std::int64_t valueC = 0;
    std::int32_t valueD = 0;
    std::int64_t valueE = 0;
    std::int16_t flagF = 0;
    std::int16_t flagG = 0;
};
constexpr std::size_t kCamAlarmDataSize = 40;

namespace cam_alarm_layout {
constexpr std::size_t kAlarmState = 0;
constexpr std::size_t kValueA = 2;  // after one padding byte
constexpr std::size_t kValueB = 4;
constexpr std::size_t kValueC = 8;  // after two padding bytes
constexpr std::size_t kValueD = 16;
constexpr std::size_t kValueE = 24;  // after four padding bytes
constexpr std::size_t kFlagF = 32;
constexpr std::size_t kFlagG = 34;
constexpr std::size_t kTailPadding = 36;
static_assert(kValueA == kAlarmState + sizeof(TCamAlarmData::alarmState) + 1);
static_assert(kValueB == kValueA + sizeof(TCamAlarmData::valueA));
static_assert(kValueC == kValueB + sizeof(TCamAlarmData::valueB) + 2);
static_assert(kValueD == kValueC + sizeof(TCamAlarmData::valueC));
static_assert(kValueE == kValueD + sizeof(TCamAlarmData::valueD) + 4);
static_assert(kFlagF == kValueE + sizeof(TCamAlarmData::valueE));
static_assert(kFlagG == kFlagF + sizeof(TCamAlarmData::flagF));
static_assert(kTailPadding == kFlagG + sizeof(TCamAlarmData::flagG));
static_assert(kCamAlarmDataSize == kTailPadding + 4);
}  // namespace cam_alarm_layout

// Appending encoders: each appends exactly the record's wire size (padding as zeros).
void AppendRecord(std::vector<std::uint8_t>& out, const TServerData& record);
void AppendRecord(std::vector<std::uint8_t>& out, const TRealCamReqFromServer& record);
void AppendRecord(std::vector<std::uint8_t>& out, const TRealCamReqFromServerEX& record);
void AppendRecord(std::vector<std::uint8_t>& out, const TCamStatusEntry& record);
void AppendRecord(std::vector<std::uint8_t>& out, const TCamStatusData& record);
void AppendRecord(std::vector<std::uint8_t>& out, const TCamAlarmData& record);

// Checked decoders: false, and out unchanged, when size is below the record's wire size;
// bytes beyond it are not read.
bool DecodeRecord(const std::uint8_t* data, std::size_t size, TServerData& out);
bool DecodeRecord(const std::uint8_t* data, std::size_t size, TRealCamReqFromServer& out);
bool DecodeRecord(const std::uint8_t* data, std::size_t size, TRealCamReqFromServerEX& out);
bool DecodeRecord(const std::uint8_t* data, std::size_t size, TCamStatusEntry& out);
bool DecodeRecord(const std::uint8_t* data, std::size_t size, TCamStatusData& out);
bool DecodeRecord(const std::uint8_t* data, std::size_t size, TCamAlarmData& out);

}  // namespace zor
