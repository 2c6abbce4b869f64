#pragma once
// Answers one request of the packet protocol as a video server would: pure apart from the
// scenario it reads and the pictures it makes; sockets live in TestVideoServer.
#include "common/Clock.h"
#include "serverlink/protocol/PacketProtocol.h"
#include "tools/testserver/ArchiveTimeline.h"
#include "tools/testserver/MediaLibrary.h"
#include "tools/testserver/Scenario.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testserver {

// What one connection has done so far.
struct Session {
    bool loggedIn = false;
    struct Archive {
        bool open = false;
        std::optional<ArchiveFrameRef> cursor;  // last frame sent, or the frame found
        bool inclusive = false;                 // the cursor frame itself is still to be sent
    };
    std::array<Archive, zor::kArchiveTypeCount> archives{};
};

struct Reply {
    std::vector<std::uint8_t> head;  // the header, and for live pictures the record block
    std::vector<std::uint8_t> body;  // the remaining parts
};

// What the connection sends for a reply under a fault switch.
struct WritePlan {
    std::vector<std::uint8_t> head;
    std::vector<std::uint8_t> body;
    bool send = true;
    bool closeAfter = false;
    bool stallAfter = false;  // nothing more is read or written on the connection
};
WritePlan PlanReply(Reply reply, std::optional<Fault> fault);

class RequestHandler {
public:
    // Live pictures change every frameSeconds of the clock's UTC.
    RequestHandler(Scenario& scenario, MediaLibrary& media, ArchiveTimeline archive, const timing::Clock& clock,
                   double frameSeconds);

    Reply Handle(Session& session, const zor::PacketHeader& request, const std::uint8_t* payload,
                 std::size_t payloadSize);

private:
    struct Context;
    void Dispatch(Context& c);
    void SendBlob(Context& c, const std::string& name, std::vector<std::uint8_t> fallback);
    void Login(Context& c);
    void Watchdog(Context& c);
    void CameraStatus(Context& c);
    void CameraName(Context& c);
    void CameraParams(Context& c);
    void ProtocolEvent(Context& c);
    void ProtocolRead(Context& c);
    void ArchiveIndex(Context& c);
    void LivePictures(Context& c);
    void Archive(Context& c, int type, zor::ArchiveOp op);
    void ArchiveFrame(Context& c, Session::Archive& archive, bool forward);
    void ReadBlob(Context& c, const char* prefix);
    void WriteBlob(Context& c, const char* prefix);
    void ReadSchedule(Context& c);
    void WriteSchedule(Context& c);

    Scenario& scenario_;
    MediaLibrary& media_;
    ArchiveTimeline archive_;
    const timing::Clock* clock_;
    double epoch_;
    double frameDays_;
};

}  // namespace testserver
