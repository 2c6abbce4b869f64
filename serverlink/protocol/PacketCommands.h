#pragma once
// Command codes of the packet protocol and the archive command families.
#include <cstdint>
#include <optional>

namespace zor {

namespace command {
constexpr std::uint16_t kLogin = 0x0001;
constexpr std::uint16_t kWatchdog = 0x0002;
constexpr std::uint16_t kExternalEvent = 0x0004;
constexpr std::uint16_t kCameraStatus = 0x0005;
constexpr std::uint16_t kOperatorAnswer = 0x0006;
constexpr std::uint16_t kExternalEventX = 0x0007;
constexpr std::uint16_t kBeginCameraSettings = 0x0010;
constexpr std::uint16_t kReadSchedule = 0x0011;
constexpr std::uint16_t kWriteSchedule = 0x0012;
constexpr std::uint16_t kEndCameraSettings = 0x001F;
constexpr std::uint16_t kReadConfig = 0x0020;
constexpr std::uint16_t kWriteConfig = 0x0021;
constexpr std::uint16_t kRunningConfig = 0x0022;
constexpr std::uint16_t kDeleteConfig = 0x0023;
constexpr std::uint16_t kReadMask = 0x0024;
constexpr std::uint16_t kWriteMask = 0x0025;
constexpr std::uint16_t kReadCameraProgram = 0x0026;
constexpr std::uint16_t kWriteCameraProgram = 0x0027;
constexpr std::uint16_t kReadCruise = 0x0028;
constexpr std::uint16_t kCurrentCruise = 0x0029;
constexpr std::uint16_t kCameraName = 0x002D;
constexpr std::uint16_t kReadCameraParams = 0x002E;
constexpr std::uint16_t kWriteCameraParams = 0x002F;
constexpr std::uint16_t kProtocolItemCount = 0x0030;
constexpr std::uint16_t kProtocolStartItem = 0x0031;
constexpr std::uint16_t kProtocolRead = 0x0034;
constexpr std::uint16_t kArchiveIndex = 0x0036;
constexpr std::uint16_t kProtocolEvent = 0x0039;
constexpr std::uint16_t kAlarmState = 0x0040;
// One camera's picture at its own size: no video-server command, asked by the older clients.
constexpr std::uint16_t kSingleLivePicture = 0x00F2;
constexpr std::uint16_t kLivePictures = 0x00F3;
constexpr std::uint16_t kFastDigitalCamera = 0x00F8;
constexpr std::uint16_t kTelemetry = 0x0411;
constexpr std::uint16_t kDeskSwitch = 0x0421;
constexpr std::uint16_t kPointOfInterest = 0x0431;
constexpr std::uint16_t kOperator = 0x0432;
constexpr std::uint16_t kAction = 0x0434;
constexpr std::uint16_t kDetectorData = 0x0710;
}  // namespace command

// An archive command is the archive type's base plus one of these.
enum class ArchiveOp : std::uint16_t {
    Open = 0x10,
    Info = 0x11,
    Find = 0x12,
    Close = 0x1F,
    NextFrame = 0x23,
    PrevFrame = 0x24,
};

constexpr int kArchiveTypeCount = 4;

// Base of the command family of an archive type 0..3; nothing for any other type.
std::optional<std::uint16_t> ArchiveBase(int archiveType);
// The command of an operation on an archive type; nothing for a type outside 0..3.
std::optional<std::uint16_t> ArchiveCommand(int archiveType, ArchiveOp op);

struct ArchiveCommandParts {
    int archiveType;
    ArchiveOp op;
};
// Splits a command into archive type and operation; nothing when it is no archive command.
std::optional<ArchiveCommandParts> SplitArchiveCommand(std::uint16_t command);

}  // namespace zor
