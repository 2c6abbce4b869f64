/*
 * Answers the test video server's client requests from the scenario's shared state and shapes the
 * bytes that go back. Handle runs each request inside the scenario's Change callback. It builds a
 * Context whose reply header carries only the request's command and protocol word, and Dispatch
 * fills in header fields, records and body. The result is packed as header plus records, then
 * body. Only a login is answered before the session logs in; PlanReply then turns a Reply into a
 * WritePlan, bending it as the scenario's Fault asks.
 */
#include "tools/testserver/RequestHandler.h"

#include "tools/testserver/RequestContext.h"

#include "common/TextHelpers.h"
#include "common/TimeHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace testserver {

namespace {

constexpr std::int32_t kLargestPart2 = 9'999'999;  // the most the client reads of login part 2
// Caps the watchdog record count a scenario may announce.
constexpr std::int32_t kMaxAnnouncedRecords = 1 << 20;
// Size of the camera parameter record built when none was stored, and how many name bytes go at
// its start.
constexpr std::size_t kCameraParamsSize = 708;
constexpr std::size_t kCameraParamsName = 59;
constexpr std::size_t kLongPartExtra = 16;  // what Fault::LongPart adds

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace

WritePlan PlanReply(Reply reply, std::optional<Fault> fault) {
    // The plan starts as a plain send of head and body.
    WritePlan plan{std::move(reply.head), std::move(reply.body), true, false};
    // Faults rewrite header fields, so a head shorter than the header goes out unchanged.
    if (!fault || plan.head.size() < zor::kHeaderSize) return plan;
    switch (*fault) {
        case Fault::WrongMagic: zor::WriteLE<std::uint32_t>(plan.head.data(), zor::kPacketMagic + 1); break;
        case Fault::WrongCommand: {
            const auto command = zor::ReadLE<std::uint16_t>(plan.head.data() + zor::header_layout::kCommand);
            zor::WriteLE<std::uint16_t>(plan.head.data() + zor::header_layout::kCommand,
                                        static_cast<std::uint16_t>(command ^ 0x4000));
            break;
        }
        case Fault::Silence: plan.send = false; break;
        case Fault::CloseMidPart:
        case Fault::StallMidPart:
            plan.closeAfter = *fault == Fault::CloseMidPart;
            plan.stallAfter = *fault == Fault::StallMidPart;
            // Half of the last non-empty piece goes out before the close or stall: a 1000-byte
            // body sends 500; with no body the records after the header are halved, and with
            // neither, the header itself.
            if (!plan.body.empty())
                plan.body.resize(plan.body.size() / 2);
            else if (plan.head.size() > zor::kHeaderSize)
                plan.head.resize(zor::kHeaderSize + (plan.head.size() - zor::kHeaderSize) / 2);
            else
                plan.head.resize(zor::kHeaderSize / 2);
            break;
        case Fault::Close:
            plan.send = false;
            plan.closeAfter = true;
            break;
        // The extra bytes follow the lengths the header announced.
        case Fault::LongPart: plan.body.insert(plan.body.end(), kLongPartExtra, 0xEE); break;
    }
    return plan;
}

// Steps count from the clock's time at construction; a period under 1 ms is raised to 1 ms, so the
// step division never divides by zero.
RequestHandler::RequestHandler(Scenario& scenario, MediaLibrary& media, ArchiveTimeline archive,
                               const timing::Clock& clock, double frameSeconds)
    : scenario_(scenario), media_(media), archive_(archive), clock_(&clock), epoch_(clock.UtcNow()),
      frameDays_(std::max(frameSeconds, 0.001) / kSecondsPerDay) {}

Reply RequestHandler::Handle(Session& session, const zor::PacketHeader& request, const std::uint8_t* payload,
                             std::size_t payloadSize) {
    // Everything the request changes, such as stored blobs or popped protocol events, happens
    // inside this one Change call.
    return scenario_.Change([&](ScenarioState& state) {
        zor::PacketHeader bare;
        bare.command = request.command;
        bare.protocolWord = request.protocolWord;
        Context c{session, state, request, payload, payloadSize, bare, {}, {}};
        Dispatch(c);
        Reply reply;
        // The head is the header followed by any live records.
        zor::AppendHeader(reply.head, c.reply);
        Append(reply.head, c.records);
        reply.body = std::move(c.body);
        return reply;
    });
}

void RequestHandler::Dispatch(Context& c) {
    namespace cmd = zor::command;
    const zor::PacketHeader& r = c.request;
    ScenarioState& state = c.state;
    if (r.command == cmd::kLogin) return Login(c);
    if (!c.session.loggedIn) return;  // a server talks to logged-in clients only: the bare header
    // Archive commands carry their type and operation in the command word and are split off before
    // the switch.
    if (const auto archive = zor::SplitArchiveCommand(r.command)) return Archive(c, archive->archiveType, archive->op);
    // For the camera commands below, at12 holds the camera index.
    const bool ourCamera = state.PositionOf(r.at12) >= 0;
    switch (r.command) {
        case cmd::kWatchdog: return Watchdog(c);
        case cmd::kCameraStatus: return CameraStatus(c);
        case cmd::kCameraName: return CameraName(c);
        case cmd::kReadCameraParams: return CameraParams(c);
        case cmd::kProtocolEvent: return ProtocolEvent(c);
        case cmd::kProtocolRead: return ProtocolRead(c);
        case cmd::kArchiveIndex: return ArchiveIndex(c);
        case cmd::kLivePictures: return LivePictures(c);
        case cmd::kReadConfig: return ReadBlob(c, "config:");
        case cmd::kReadMask: return ReadBlob(c, "mask:");
        case cmd::kReadCameraProgram: return ReadBlob(c, "program:");
        case cmd::kWriteConfig: return WriteBlob(c, "config:");
        case cmd::kWriteMask: return WriteBlob(c, "mask:");
        case cmd::kWriteCameraProgram: return WriteBlob(c, "program:");
        case cmd::kReadSchedule: return ReadSchedule(c);
        case cmd::kWriteSchedule: return WriteSchedule(c);
        case cmd::kProtocolItemCount: c.reply.at24 = static_cast<std::int32_t>(state.protocolItems.size()); return;
        case cmd::kProtocolStartItem:
        case cmd::kBeginCameraSettings:
        case cmd::kEndCameraSettings:
        case cmd::kPointOfInterest: c.reply.at24 = 1; return;
        case cmd::kExternalEvent: c.reply.at24 = ourCamera ? 1 : 0; return;
        case cmd::kDeskSwitch: c.reply.at28 = ourCamera ? 1 : 0; return;
        case cmd::kTelemetry:
            c.reply.at12 = r.at12;
            // Telemetry is accepted for our camera only when at least 16 payload bytes came.
            c.reply.at28 = ourCamera && c.payloadSize >= 16 ? 1 : 0;
            return;
        case cmd::kDeleteConfig: {
            std::string name;
            // A name longer than the payload deletes nothing.
            if (c.Name(r.at24, name)) state.blobs.erase("config:" + name);
            return;
        }
        case cmd::kRunningConfig: return SendBlob(c, "running", Bytes("default"));
        case cmd::kReadCruise: return SendBlob(c, "cruise:" + std::to_string(r.at12), {});
        case cmd::kWriteCameraParams:
            // The parameter bytes are stored only when their length fits the payload, and they
            // replace any earlier ones.
            if (r.at24 >= 0 && static_cast<std::size_t>(r.at24) <= c.payloadSize)
                state.blobs["params:" + std::to_string(r.at12)].assign(c.payload, c.payload + r.at24);
            return;
        default: return;  // header only: the request is recorded, nothing more to say
    }
}

void RequestHandler::SendBlob(Context& c, const std::string& name, std::vector<std::uint8_t> fallback) {
    const auto it = c.state.blobs.find(name);
    // A stored blob wins over the fallback; at24 announces the body length.
    c.body = it != c.state.blobs.end() ? it->second : std::move(fallback);
    c.reply.at24 = static_cast<std::int32_t>(c.body.size());
}

void RequestHandler::Login(Context& c) {
    const std::string code = NormalizePassword(c.state.password);
    const auto login = zor::ReadView<zor::LoginRequest>(c.request);
    // A mismatch logs the session out again, so later commands get only bare headers.
    if (std::memcmp(login.accessCode.data(), code.data(), login.accessCode.size()) != 0) {
        c.session.loggedIn = false;
        return;  // result 0: refused
    }
    c.session.loggedIn = true;
    zor::AppendRecord(c.body, c.state.ServerData());
    // Part 1 is the server data record, padded with zeros or cut to loginPart1Length; a negative
    // length gives an empty part.
    c.body.resize(static_cast<std::size_t>(std::max(c.state.loginPart1Length, 0)), 0);
    zor::LoginReply answer;
    answer.serverDataLength = static_cast<std::int32_t>(c.body.size());
    answer.result = 1;
    // The part 2 length is announced as set, but its bytes are added only from 1 to kLargestPart2,
    // so other values announce a part the body does not carry.
    answer.secondPartLength = c.state.loginPart2Length;
    zor::WriteView(c.reply, answer);
    if (c.state.loginPart2Length >= 1 && c.state.loginPart2Length <= kLargestPart2)
        c.body.resize(c.body.size() + static_cast<std::size_t>(c.state.loginPart2Length), 0x5A);
}

void RequestHandler::Watchdog(Context& c) {
    const std::int32_t first = c.state.watchdogFirstIndex.value_or(c.state.firstCamera);
    // Scenario values may override the first index and the count; the count is clamped to 0 to
    // 2^20, and cameras past the alarm list get default records.
    const std::int32_t count = std::clamp(c.state.watchdogCount.value_or(c.state.cameraCount), 0, kMaxAnnouncedRecords);
    c.reply.at12 = first;
    c.reply.at52 = count;
    for (std::int32_t k = 0; k < count; ++k)
        zor::AppendRecord(c.body, static_cast<std::size_t>(k) < c.state.alarms.size() ? c.state.alarms[k]
                                                                                       : zor::TCamAlarmData{});
}

void RequestHandler::CameraStatus(Context& c) {
    c.reply.at12 = c.state.firstCamera;
    for (const zor::TCamStatusEntry& entry : c.state.status) zor::AppendRecord(c.body, entry);
    // A scenario length pads part 1 with zeros or cuts its records, clamped to 0 to 64 MiB.
    if (c.state.statusPart1Length)
        c.body.resize(static_cast<std::size_t>(std::clamp(*c.state.statusPart1Length, 0, 64 << 20)), 0);
    c.reply.at24 = static_cast<std::int32_t>(c.body.size());
    c.reply.at36 = static_cast<std::int32_t>(c.state.statusPart2.size());
    // Part 2 follows part 1, with their lengths in at24 and at36.
    Append(c.body, c.state.statusPart2);
}

void RequestHandler::CameraName(Context& c) {
    c.reply.at12 = c.request.at12;
    const int k = c.state.PositionOf(c.request.at12);
    // An unknown camera gets the echoed index and no body.
    if (k < 0) return;
    c.body = c.state.names[k];
    c.reply.at24 = static_cast<std::int32_t>(c.body.size());
}

void RequestHandler::CameraParams(Context& c) {
    c.reply.at12 = c.request.at12;
    const int k = c.state.PositionOf(c.request.at12);
    if (k < 0) return;
    const auto it = c.state.blobs.find("params:" + std::to_string(c.request.at12));
    // Parameters stored by WriteCameraParams win; otherwise a zeroed record gets the name up to
    // its first zero byte, at most 59 bytes.
    if (it != c.state.blobs.end()) {
        c.body = it->second;
    } else {
        c.body.assign(kCameraParamsSize, 0);
        const auto& name = c.state.names[k];
        const std::size_t length = std::min<std::size_t>(
            std::find(name.begin(), name.end(), 0) - name.begin(), kCameraParamsName);
        std::copy(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(length), c.body.begin());
    }
    c.reply.at24 = static_cast<std::int32_t>(c.body.size());
}

void RequestHandler::ProtocolEvent(Context& c) {
    // Events go out one per request in queue order; at28 = 1 marks that one was sent.
    if (c.state.protocolEvents.empty()) return;
    c.body = Bytes(c.state.protocolEvents.front());
    c.state.protocolEvents.pop_front();
    c.reply.at24 = static_cast<std::int32_t>(c.body.size());
    c.reply.at28 = 1;
}

void RequestHandler::ProtocolRead(Context& c) {
    const std::int32_t item = c.request.at24;
    // Items are numbered from 1, so item 1 is protocolItems[0]; an item out of range gives the
    // bare header.
    if (item < 1 || static_cast<std::size_t>(item) > c.state.protocolItems.size()) return;
    c.body = Bytes(c.state.protocolItems[item - 1]);
    c.reply.at24 = static_cast<std::int32_t>(c.body.size());
    c.reply.at28 = 1;
}

void RequestHandler::ReadBlob(Context& c, const char* prefix) {
    std::string name;
    if (c.Name(c.request.at24, name)) SendBlob(c, prefix + name, {});
}

void RequestHandler::WriteBlob(Context& c, const char* prefix) {
    const std::int64_t nameLength = c.request.at24;
    const std::int64_t dataLength = c.request.at28;
    // 64-bit sums keep two int32 lengths from overflowing; the payload holds the name, then the
    // data.
    if (nameLength < 0 || dataLength < 0 || static_cast<std::uint64_t>(nameLength + dataLength) > c.payloadSize) return;
    std::string name;
    c.Name(static_cast<std::int32_t>(nameLength), name);
    const std::uint8_t* data = c.payload + nameLength;
    // A write replaces any blob of the same name.
    c.state.blobs[prefix + name].assign(data, data + dataLength);
}

void RequestHandler::ReadSchedule(Context& c) {
    std::int32_t* lengths[6] = {&c.reply.at24, &c.reply.at28, &c.reply.at32,
                                &c.reply.at36, &c.reply.at40, &c.reply.at44};
    // operator[] creates any missing part as an empty blob, so it reads back with length 0.
    for (int i = 0; i < 6; ++i) {
        const auto& part = c.state.blobs["schedule:" + std::to_string(i)];
        *lengths[i] = static_cast<std::int32_t>(part.size());
        Append(c.body, part);
    }
}

void RequestHandler::WriteSchedule(Context& c) {
    const zor::PacketHeader& r = c.request;
    const std::int32_t lengths[6] = {r.at24, r.at28, r.at32, r.at36, r.at40, r.at44};
    std::uint64_t total = 0;
    for (const std::int32_t length : lengths) {
        // Any negative length, or a total past the payload, rejects the whole write before any
        // part is stored.
        if (length < 0) return;
        total += static_cast<std::uint64_t>(length);
    }
    if (total > c.payloadSize) return;
    const std::uint8_t* at = c.payload;
    for (int i = 0; i < 6; ++i) {
        c.state.blobs["schedule:" + std::to_string(i)].assign(at, at + lengths[i]);
        // Parts are taken from the payload in order, each replacing schedule:i.
        at += lengths[i];
    }
}

}  // namespace testserver
