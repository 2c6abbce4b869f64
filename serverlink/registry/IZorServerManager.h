#pragma once
// The one way the rest of the system reaches the video servers: the server list, the
// cameras of all servers numbered in one range, live and archive frames, archive control,
// events and telemetry. Cameras are 1-based registry numbers unless an argument says
// otherwise.
#include "serverlink/decode/ZorFrame.h"
#include "serverlink/protocol/ZorRecords.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace registry_result {
constexpr int kOk = 0;
constexpr int kFailed = -1;             // the call failed, nothing found, or the lock was busy
constexpr int kOutOfRange = -5;
constexpr int kDuplicateServer = -7;
constexpr int kFrameLockBusy = -8;      // frame operations: lock busy or no decoded frame ready
constexpr int kNotServed = -9;          // no camera served, or the camera's flag is not set
constexpr int kCameraNotFound = -12;
constexpr int kNotConvertible = -21;
constexpr int kModuleNotLoaded = -510;
constexpr int kReserved = -600;
}  // namespace registry_result

struct ServerState {
    int serverId = 0;
    std::string host;
    std::string password;
    int port = 0;
    int state = 0;
    int firstCamera = 0;  // 1-based; the three are 0 unless connected with cameras
    int lastCamera = 0;
    int cameraCount = 0;
    // Connected, but the server answered the last login with a refusal: the password is wrong.
    bool loginRefused = false;
};

struct CameraRange {
    int serverId = 0;
    int first = 0;  // 1-based
    int last = 0;
    int count = 0;
};

struct CameraInfo {
    int camera = 0;  // 1-based
    int serverId = 0;
    bool present = false;
    zor::TCamStatusEntry status;
    std::uint8_t alarmByte = 0;
    std::int16_t alarmShort1 = 0;
    std::int16_t alarmShort2 = 0;
    std::int32_t alarmInt = 0;
    std::int64_t alarmValue1 = 0;
    std::int64_t alarmValue2 = 0;
    bool alarmFlag = false;
    bool alarmClear = false;
};

// Callbacks of the play state. The registry keeps the registrations but delivers no frame.
using LiveFrameCallback = void (*)(void* context, int camera, const TZorFrame& frame);
using ArchiveFrameCallback = void (*)(void* context, int camera, const TZorFrame& frame);

class IZorServerManager {
public:
    virtual ~IZorServerManager() = default;

    virtual bool IsLoaded() = 0;
    virtual int AddServer(const std::string& host, int traffic, int port, int streamWord,
                          const std::string& password, int* count, bool allowDuplicate) = 0;
    virtual int RemoveAllServers() = 0;
    virtual int ConnectAll() = 0;
    virtual int DisconnectAll() = 0;
    virtual int GetServerCount() = 0;
    virtual int GetServerStates(std::vector<ServerState>* out) = 0;
    virtual int GetCameraRanges(std::vector<CameraRange>* out) = 0;
    virtual int IsCameraOnline(int camera, bool* online) = 0;
    virtual int GetCameraInfo(int camera, CameraInfo* out) = 0;
    virtual int GetCameraInfos(std::vector<CameraInfo>* out) = 0;
    virtual int GetCameraName(int camera, std::string* name) = 0;
    virtual int GetCameraNames(std::vector<std::pair<int, std::string>>* out) = 0;
    virtual int GetServerOfCamera(int camera, std::string* host, std::string* password,
                                  int* port, int* traffic) = 0;

    virtual int ArchiveOpenClose(int archiveType, bool open) = 0;
    virtual int ArchiveFind(int archiveType, double time, bool forward) = 0;
    virtual int ArchiveGetInfo(int archiveType, double* begin, double* end) = 0;
    virtual int ArchiveGetCurrent(int archiveType, double* position) = 0;

    // A camera entry is a camera number; adding 0x10000 asks for its second stream.
    virtual int GetFrames(unsigned* count, const std::vector<int>& cameras,
                          std::vector<TZorFrame>* frames, int outputType) = 0;
    virtual int ReadArchiveFrame(int archiveType, int* got, const std::vector<int>& cameras,
                                 bool forward, unsigned maximumBytes, TZorFrame* frame,
                                 int outputType) = 0;

    virtual int GetProtocolEvent(int server, std::string* text) = 0;
    virtual int SetCameraEvent(int camera, bool on) = 0;
    virtual int SetDMCamStatus(int camera, bool value) = 0;
    virtual int SetExternalEvent(int camera, bool flag1, bool flag2, int value1, int value2) = 0;
    virtual int SetExternalEvent_X(int server, int value) = 0;
    virtual int ExtPultSwitchCam(int server, int camera) = 0;
    virtual int ReadIndexDia(int server, int firstCamera, int lastCamera, double end,
                             double begin, unsigned short* buffer, int count) = 0;

    virtual int CamTele(int camera, int function, int panSpeed, int tiltSpeed, int value) = 0;
    virtual int CamTeleBlock(int camera, int function, const unsigned char* block) = 0;
    virtual int CamTeleStored(int camera, int function) = 0;
    virtual int SetPanSpeed(int camera, int speed) = 0;
    virtual int SetTiltSpeed(int camera, int speed) = 0;
    virtual int GetPanSpeed(int camera, int* speed) = 0;
    virtual int GetTiltSpeed(int camera, int* speed) = 0;

    virtual int SetCameraRate(int camera, int rate) = 0;
    virtual int RegisterLiveCallback(int camera, LiveFrameCallback callback, void* context) = 0;
    virtual int UnregisterLiveCallback(int camera, LiveFrameCallback callback, void* context) = 0;
    virtual int SetPaused(bool paused) = 0;
    virtual int Reserved1() = 0;
    virtual int Reserved2() = 0;
    virtual int SetPlayDirection(int forward) = 0;
    virtual int GetPlayDirection(int* forward) = 0;
    virtual int RegisterArchiveCallback(int camera, ArchiveFrameCallback callback,
                                        void* context) = 0;
    virtual int UnregisterArchiveCallback(int camera, ArchiveFrameCallback callback,
                                          void* context) = 0;
    virtual int SetStopped(bool stop) = 0;
    virtual int SetPlayMode(int mode) = 0;
    virtual int GetPlayMode(int* mode) = 0;

    virtual void ResetCameraCache(int camera, bool keepPicture) = 0;
    virtual void ResetAllCaches(bool keepRecords) = 0;
    virtual int GetServerIdOfCamera(int camera, int* serverId) = 0;
};
