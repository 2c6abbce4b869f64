#pragma once
// Everything a test can change about what the test video server answers: cameras and their
// pictures, names, status and alarms, over-long parts, fault switches, protocol events and
// the named blobs of the configuration commands. One lock guards it all.
#include "serverlink/protocol/PacketProtocol.h"
#include "tools/testserver/CodedVideo.h"

#include <array>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testserver {

enum class PictureKind { Jpeg, JpegWithUpdate, CodedVideo };

struct CameraProfile {
    PictureKind kind = PictureKind::Jpeg;
    bool grey = false;
    int width = 640;  // coded video: a fixture size, 352x288 or 640x480
    int height = 480;
    VideoCodec codec = VideoCodec::H264;
    VideoPacketForm form = VideoPacketForm::Rd8;
};

// A mix of every kind of picture, repeated over the cameras of a server.
CameraProfile DefaultProfile(int cameraPosition);

enum class Fault {
    WrongMagic,    // the reply header carries another magic
    WrongCommand,  // the reply header carries another command
    Silence,       // no reply at all; the connection stays open
    CloseMidPart,  // the reply stops in the middle of its first part and the connection closes
    Close,         // the connection closes instead of a reply
    StallMidPart,  // the reply stops in the middle of its first part; the connection stays open and silent
    LongPart,      // the reply carries bytes past the parts its header and records announce
};

struct FaultSwitch {
    Fault fault;
    int remaining;  // replies it still spoils; negative: every reply
};

struct ScenarioState {
    int firstCamera = 0;  // 0-based camera index of the first camera
    int cameraCount = 4;
    std::string password;

    std::vector<CameraProfile> profiles;                  // per camera of the server
    std::vector<std::vector<std::uint8_t>> names;         // 0x002D part as sent, terminator included
    std::vector<zor::TCamAlarmData> alarms;
    std::vector<zor::TCamStatusEntry> status;
    std::array<std::uint8_t, zor::kMaxCamerasPerServer> cameraFlags{};
    std::array<std::uint8_t, 4> rights{0, 1, 0, 1};

    int loginPart1Length = static_cast<int>(zor::kServerDataSize);
    int loginPart2Length = 0;  // announced at +32; sent only when 1 .. 9,999,999
    std::optional<std::int32_t> watchdogFirstIndex;
    std::optional<std::int32_t> watchdogCount;
    std::optional<std::int32_t> statusPart1Length;
    std::vector<std::uint8_t> statusPart2;
    int archivePictureLength = 0;  // above 0: archive frames carry a picture of this size, limit or not
    std::optional<std::uint16_t> liveReplyWord;  // protocol word of live-picture replies
    std::array<int, 4> liveMarkerLengths{};      // marker bytes in live parts 1, 2, 5 and 6
    // A client that holds the base picture of a block update gets the blocks with an empty
    // JPEG; when false the base JPEG comes with every update.
    bool updatesWithoutBase = true;

    std::map<std::uint16_t, FaultSwitch> faults;  // by request command
    // Every reply waits this long before it goes out, as from a far site.
    std::chrono::milliseconds replyDelay{0};
    // Above 0: every reply goes out one byte at a time at this many bytes a second, after the
    // delay; at rates past what one write a byte can keep up with, a write carries the bytes
    // that are due, never more.
    long trickleBytesPerSecond = 0;
    // The login's reply goes out whole all the same, as from a server that lets a client in
    // and then trickles.
    bool trickleSparesLogin = false;
    // No request gets a reply, whatever the fault switches say; connections stay open and are
    // read on, as with a server that hangs after accepting.
    bool silent = false;
    // By camera index: how many of its next live JPEGs go out unreadable, their frame header
    // claiming 65535 pixels of width, past what any decoder takes.
    std::map<std::int32_t, int> unreadablePictures;
    std::deque<std::string> protocolEvents;
    std::vector<std::string> protocolItems;
    std::map<std::string, std::vector<std::uint8_t>> blobs;

    // Camera position (0 .. count-1) of a camera index, or -1; positions are also kept within
    // the per-camera lists, whatever a test has done to them.
    int PositionOf(std::int32_t cameraIndex) const;
    zor::TServerData ServerData() const;
    // Takes one use of the fault switch of a command.
    std::optional<Fault> TakeFault(std::uint16_t command);
};

class Scenario {
public:
    // cameraCount is limited to 1 .. 128, the cameras one server can report.
    Scenario(int firstCamera, int cameraCount, std::string password);

    template <typename Fn>
    auto Change(Fn&& fn) {
        std::lock_guard<std::mutex> lock(mutex_);
        return fn(state_);
    }

private:
    std::mutex mutex_;
    ScenarioState state_;
};

}  // namespace testserver
