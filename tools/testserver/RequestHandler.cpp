#include "tools/testserver/RequestHandler.h"

#include "common/TextHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace testserver {

namespace {

constexpr double kSecondsPerDay = 86400.0;
constexpr double kMinutesPerDay = 1440.0;
constexpr std::int32_t kMaxLiveRecords = 128;
constexpr std::int32_t kMaxIndexMinutes = 527040;  // 366 days
constexpr std::int32_t kLargestPart2 = 9'999'999;  // the most the client reads of login part 2
constexpr std::int32_t kMaxAnnouncedRecords = 1 << 20;
constexpr std::size_t kCameraParamsSize = 708;
constexpr std::size_t kCameraParamsName = 59;
constexpr std::int32_t kH264KindBit = 0x100;  // in the flags word of an archive frame
constexpr std::uint8_t kMarkerByte = 'M';

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

void Append(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& part) {
    out.insert(out.end(), part.begin(), part.end());
}

CameraProfile SecondStream(CameraProfile p) {
    if (p.kind == PictureKind::CodedVideo) {
        const bool small = p.width == 352;
        p.width = small ? 640 : 352;
        p.height = small ? 480 : 288;
    } else {
        p.width = std::max(p.width / 2 / 8 * 8, 8);
        p.height = std::max(p.height / 2 / 8 * 8, 8);
    }
    return p;
}

}  // namespace

WritePlan PlanReply(Reply reply, std::optional<Fault> fault) {
    WritePlan plan{std::move(reply.head), std::move(reply.body), true, false};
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
            plan.closeAfter = true;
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
    }
    return plan;
}

struct RequestHandler::Context {
    Session& session;
    ScenarioState& state;
    const zor::PacketHeader& request;
    const std::uint8_t* payload;
    std::size_t payloadSize;
    zor::PacketHeader reply;
    std::vector<std::uint8_t> records;
    std::vector<std::uint8_t> body;

    // The payload's first `length` bytes as text; false when the payload is shorter.
    bool Name(std::int32_t length, std::string& name) const {
        if (length < 0 || static_cast<std::size_t>(length) > payloadSize) return false;
        name.assign(reinterpret_cast<const char*>(payload), static_cast<std::size_t>(length));
        return true;
    }
};

RequestHandler::RequestHandler(Scenario& scenario, MediaLibrary& media, ArchiveTimeline archive,
                               std::function<double()> clock, double frameSeconds)
    : scenario_(scenario), media_(media), archive_(archive), clock_(std::move(clock)), epoch_(clock_()),
      frameDays_(std::max(frameSeconds, 0.001) / kSecondsPerDay) {}

Reply RequestHandler::Handle(Session& session, const zor::PacketHeader& request, const std::uint8_t* payload,
                             std::size_t payloadSize) {
    return scenario_.Change([&](ScenarioState& state) {
        zor::PacketHeader bare;
        bare.command = request.command;
        bare.protocolWord = request.protocolWord;
        Context c{session, state, request, payload, payloadSize, bare, {}, {}};
        namespace cmd = zor::command;
        const std::uint16_t command = request.command;
        if (command == cmd::kLogin) {
            Login(c);
        } else if (!session.loggedIn) {
            // A server talks to logged-in clients only: everything else gets the bare header.
        } else if (const auto archive = zor::SplitArchiveCommand(command)) {
            Archive(c, archive->archiveType, archive->op);
        } else {
            switch (command) {
                case cmd::kWatchdog: Watchdog(c); break;
                case cmd::kCameraStatus: CameraStatus(c); break;
                case cmd::kCameraName: CameraName(c); break;
                case cmd::kReadCameraParams: CameraParams(c); break;
                case cmd::kProtocolEvent: ProtocolEvent(c); break;
                case cmd::kProtocolRead: ProtocolRead(c); break;
                case cmd::kProtocolItemCount: c.reply.at24 = static_cast<std::int32_t>(state.protocolItems.size()); break;
                case cmd::kProtocolStartItem: c.reply.at24 = 1; break;
                case cmd::kArchiveIndex: ArchiveIndex(c); break;
                case cmd::kLivePictures: LivePictures(c); break;
                case cmd::kExternalEvent: c.reply.at24 = state.PositionOf(request.at12) >= 0 ? 1 : 0; break;
                case cmd::kBeginCameraSettings:
                case cmd::kEndCameraSettings:
                case cmd::kPointOfInterest: c.reply.at24 = 1; break;
                case cmd::kTelemetry:
                    c.reply.at12 = request.at12;
                    c.reply.at28 = payloadSize >= 16 && state.PositionOf(request.at12) >= 0 ? 1 : 0;
                    break;
                case cmd::kDeskSwitch: c.reply.at28 = state.PositionOf(request.at12) >= 0 ? 1 : 0; break;
                case cmd::kReadConfig: ReadBlob(c, "config:"); break;
                case cmd::kReadMask: ReadBlob(c, "mask:"); break;
                case cmd::kReadCameraProgram: ReadBlob(c, "program:"); break;
                case cmd::kWriteConfig: WriteBlob(c, "config:"); break;
                case cmd::kWriteMask: WriteBlob(c, "mask:"); break;
                case cmd::kWriteCameraProgram: WriteBlob(c, "program:"); break;
                case cmd::kDeleteConfig: {
                    std::string name;
                    if (c.Name(request.at24, name)) state.blobs.erase("config:" + name);
                    break;
                }
                case cmd::kRunningConfig: {
                    const auto it = state.blobs.find("running");
                    c.body = it != state.blobs.end() ? it->second : Bytes("default");
                    c.reply.at24 = static_cast<std::int32_t>(c.body.size());
                    break;
                }
                case cmd::kReadCruise: {
                    c.body = state.blobs["cruise:" + std::to_string(request.at12)];
                    c.reply.at24 = static_cast<std::int32_t>(c.body.size());
                    break;
                }
                case cmd::kWriteCameraParams:
                    if (request.at24 >= 0 && static_cast<std::size_t>(request.at24) <= payloadSize)
                        state.blobs["params:" + std::to_string(request.at12)].assign(payload, payload + request.at24);
                    break;
                case cmd::kReadSchedule: ReadSchedule(c); break;
                case cmd::kWriteSchedule: WriteSchedule(c); break;
                default: break;  // header only: the command is recorded, nothing more to say
            }
        }
        Reply reply;
        zor::AppendHeader(reply.head, c.reply);
        Append(reply.head, c.records);
        reply.body = std::move(c.body);
        return reply;
    });
}

void RequestHandler::Login(Context& c) {
    const std::string code = NormalizePassword(c.state.password);
    if (std::memcmp(c.request.accessCode.data(), code.data(), c.request.accessCode.size()) != 0) {
        c.session.loggedIn = false;
        return;  // +28 = 0: refused
    }
    c.session.loggedIn = true;
    zor::AppendRecord(c.body, c.state.ServerData());
    c.body.resize(static_cast<std::size_t>(std::max(c.state.loginPart1Length, 0)), 0);
    c.reply.at24 = static_cast<std::int32_t>(c.body.size());
    c.reply.at28 = 1;
    c.reply.at32 = c.state.loginPart2Length;
    if (c.state.loginPart2Length >= 1 && c.state.loginPart2Length <= kLargestPart2)
        c.body.resize(c.body.size() + static_cast<std::size_t>(c.state.loginPart2Length), 0x5A);
}

void RequestHandler::Watchdog(Context& c) {
    const std::int32_t first = c.state.watchdogFirstIndex.value_or(c.state.firstCamera);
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
    if (c.state.statusPart1Length)
        c.body.resize(static_cast<std::size_t>(std::clamp(*c.state.statusPart1Length, 0, 64 << 20)), 0);
    c.reply.at24 = static_cast<std::int32_t>(c.body.size());
    c.reply.at36 = static_cast<std::int32_t>(c.state.statusPart2.size());
    Append(c.body, c.state.statusPart2);
}

void RequestHandler::CameraName(Context& c) {
    c.reply.at12 = c.request.at12;
    const int k = c.state.PositionOf(c.request.at12);
    if (k < 0) return;
    c.body = c.state.names[k];
    c.reply.at24 = static_cast<std::int32_t>(c.body.size());
}

void RequestHandler::CameraParams(Context& c) {
    c.reply.at12 = c.request.at12;
    const int k = c.state.PositionOf(c.request.at12);
    if (k < 0) return;
    const auto it = c.state.blobs.find("params:" + std::to_string(c.request.at12));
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
    if (c.state.protocolEvents.empty()) return;
    c.body = Bytes(c.state.protocolEvents.front());
    c.state.protocolEvents.pop_front();
    c.reply.at24 = static_cast<std::int32_t>(c.body.size());
    c.reply.at28 = 1;
}

void RequestHandler::ProtocolRead(Context& c) {
    const std::int32_t item = c.request.at24;
    if (item < 1 || static_cast<std::size_t>(item) > c.state.protocolItems.size()) return;
    c.body = Bytes(c.state.protocolItems[item - 1]);
    c.reply.at24 = static_cast<std::int32_t>(c.body.size());
    c.reply.at28 = 1;
}

void RequestHandler::ArchiveIndex(Context& c) {
    const zor::PacketHeader& r = c.request;
    c.reply.at32 = 0;
    c.reply.at36 = r.at36;
    c.reply.at56 = r.at56;
    c.reply.at64 = r.at64;
    const std::int32_t minutes = std::min(r.at28, kMaxIndexMinutes);
    if (minutes <= 0 || !(r.at64 > r.at56) || r.at36 < r.at32 || !std::isfinite(r.at56)) return;
    for (std::int32_t m = 0; m < minutes; ++m) {
        const double from = r.at56 + m / kMinutesPerDay;
        const double to = r.at56 + (m + 1) / kMinutesPerDay;
        std::uint16_t bits = 0;
        for (std::int64_t j = 0; j < 16 && r.at32 + j <= r.at36; ++j) {
            const int k = c.state.PositionOf(static_cast<std::int32_t>(r.at32 + j));
            if (k >= 0 && archive_.HasFrameIn(k, from, to)) bits = static_cast<std::uint16_t>(bits | (1u << j));
        }
        c.body.push_back(static_cast<std::uint8_t>(bits));
        c.body.push_back(static_cast<std::uint8_t>(bits >> 8));
    }
    c.reply.at24 = static_cast<std::int32_t>(c.body.size());
    c.reply.at28 = minutes;
    c.reply.at32 = 1;
}

void RequestHandler::LivePictures(Context& c) {
    const std::int32_t count = c.request.at12;
    const std::size_t inSize = zor::LiveRecordSize(c.request.protocolWord);
    const bool extendedRequest = inSize == zor::kCamReqExSize;
    if (count < 0 || count > kMaxLiveRecords || c.payloadSize < static_cast<std::size_t>(count) * inSize) return;
    const std::uint16_t replyWord = c.state.liveReplyWord.value_or(c.request.protocolWord);
    const bool extendedReply = zor::LiveRecordSize(replyWord) == zor::kCamReqExSize;
    c.reply.protocolWord = replyWord;
    const double now = clock_();
    std::int32_t sent = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        zor::TRealCamReqFromServerEX in;
        const std::uint8_t* at = c.payload + static_cast<std::size_t>(i) * inSize;
        if (extendedRequest)
            zor::DecodeRecord(at, inSize, in);
        else
            zor::DecodeRecord(at, inSize, static_cast<zor::TRealCamReqFromServer&>(in));
        zor::TRealCamReqFromServerEX out;
        out.camera = in.camera;
        std::array<std::vector<std::uint8_t>, 6> parts;  // parts 1 .. 6
        const std::int32_t index = in.camera & 0xFFFF;
        const int k = c.state.PositionOf(index);
        bool fresh = false;
        if (k >= 0 && c.state.cameraFlags[k] != 0) {
            const bool secondStream = (in.camera >> 16) != 0 || (in.width <= 0 && in.height <= 0);
            const CameraProfile profile = secondStream ? SecondStream(c.state.profiles[k]) : c.state.profiles[k];
            const bool coded = profile.kind == PictureKind::CodedVideo;
            const double period = coded ? CodedVideoClip::kGroupLength * CodedVideoClip::kFrameSeconds / kSecondsPerDay
                                        : frameDays_;
            const long step = std::max(0L, static_cast<long>(std::floor((now - epoch_) / period)));
            out.frameId = static_cast<std::int32_t>(step % 0x7FFFFFFE) + 1;
            out.time = epoch_ + static_cast<double>(step) * period;
            if (in.frameId != out.frameId || in.time != out.time) {
                Picture picture;
                if (profile.kind == PictureKind::Jpeg) {
                    picture = media_.Jpeg(index, profile, step, secondStream ? 0 : in.width, secondStream ? 0 : in.height);
                } else if (profile.kind == PictureKind::JpegWithUpdate) {
                    const long base = step - step % MediaLibrary::kUpdateGroup;
                    const long held = static_cast<long>(in.frameId) - 1;
                    picture = media_.JpegWithUpdate(index, profile, step, !(in.frameId > 0 && held >= base && held <= step));
                } else {
                    const CodedVideoClip& clip = media_.Clip(profile.codec, profile.width, profile.height);
                    picture.jpeg = clip.GroupPacket(step, out.time, profile.form);
                    picture.width = profile.width;
                    picture.height = profile.height;
                }
                fresh = !picture.jpeg.empty() || !picture.block.empty();
                out.width = picture.width;
                out.height = picture.height;
                parts[2] = std::move(picture.jpeg);
                parts[3] = std::move(picture.block);
            }
        }
        // The 48-byte form leaves out a camera with nothing new; the 72-byte form needs a record
        // for it, with an empty picture.
        if (!fresh && !extendedRequest) continue;
        if (fresh) {
            const int markerPart[4] = {0, 1, 4, 5};
            for (int m = 0; m < 4; ++m)
                parts[markerPart[m]].assign(static_cast<std::size_t>(std::max(c.state.liveMarkerLengths[m], 0)),
                                            kMarkerByte);
        }
        if (!extendedReply) parts[5].clear();
        out.part1Length = static_cast<std::int32_t>(parts[0].size());
        out.part2Length = static_cast<std::int32_t>(parts[1].size());
        out.part3Length = static_cast<std::int32_t>(parts[2].size());
        out.part4Length = static_cast<std::int32_t>(parts[3].size());
        out.part5Length = static_cast<std::int32_t>(parts[4].size());
        out.part6Length = static_cast<std::int32_t>(parts[5].size());
        if (extendedReply)
            zor::AppendRecord(c.records, out);
        else
            zor::AppendRecord(c.records, static_cast<const zor::TRealCamReqFromServer&>(out));
        for (const auto& part : parts) Append(c.body, part);
        ++sent;
    }
    c.reply.at12 = sent;
    c.reply.at24 = static_cast<std::int32_t>(c.records.size());
    if (sent == 0 && !extendedRequest) c.reply.at28 = -1;  // nothing new
}

void RequestHandler::Archive(Context& c, int type, zor::ArchiveOp op) {
    Session::Archive& archive = c.session.archives[type];
    switch (op) {
        case zor::ArchiveOp::Open:
            archive = Session::Archive{};
            archive.open = true;
            c.reply.at24 = 1;
            break;
        case zor::ArchiveOp::Close: archive = Session::Archive{}; break;
        case zor::ArchiveOp::Info:
            c.reply.at56 = archive_.Begin();
            c.reply.at64 = archive_.End();
            break;
        case zor::ArchiveOp::Find: {
            const auto found = archive.open ? archive_.Find(c.request.at16, c.request.at28 != 0) : std::nullopt;
            archive.cursor = found;
            archive.inclusive = found.has_value();
            c.reply.at16 = found ? found->time : c.request.at16;
            c.reply.at24 = found ? 1 : -1;
            break;
        }
        case zor::ArchiveOp::NextFrame:
        case zor::ArchiveOp::PrevFrame: ArchiveFrame(c, archive, op == zor::ArchiveOp::NextFrame); break;
    }
}

void RequestHandler::ArchiveFrame(Context& c, Session::Archive& archive, bool forward) {
    const zor::PacketHeader& r = c.request;
    c.reply.at16 = r.at16;
    c.reply.at32 = r.at32;
    c.reply.at36 = r.at36;
    if (!archive.open || r.at24 < 0 || r.at24 > static_cast<std::int32_t>(zor::kMaxCamerasPerServer) ||
        c.payloadSize < static_cast<std::size_t>(r.at24))
        return;
    std::vector<bool> selected(static_cast<std::size_t>(c.state.cameraCount), false);
    for (std::int32_t j = 0; j < r.at24 && j < c.state.cameraCount; ++j) selected[j] = c.payload[j] != 0;

    std::optional<ArchiveFrameRef> from = archive.cursor;
    bool inclusive = archive.inclusive;
    if (!from) {
        from = archive_.Find(r.at16, forward);
        inclusive = true;
    }
    const auto frame = from ? archive_.Step(*from, inclusive, forward, selected) : std::nullopt;
    if (!frame) return;  // end of the archive: +24 = 0, the cursor stays for a turn
    archive.cursor = frame;
    archive.inclusive = false;

    const int k = frame->position;
    const CameraProfile& profile = c.state.profiles[k];
    const std::int32_t camera = c.state.firstCamera + k;
    std::vector<std::uint8_t> partA;
    std::vector<std::uint8_t> partB;
    std::int32_t flags = r.at36 & ~kH264KindBit;
    if (c.state.archivePictureLength > 0) {
        partA.assign(static_cast<std::size_t>(c.state.archivePictureLength), 0);
        const std::uint8_t soi[] = {0xFF, 0xD8, 0xFF};
        std::copy(soi, soi + std::min<std::size_t>(3, partA.size()), partA.begin());
    } else {
        if (profile.kind == PictureKind::Jpeg) {
            partA = media_.Jpeg(camera, profile, frame->index, 0, 0).jpeg;
        } else if (profile.kind == PictureKind::JpegWithUpdate) {
            Picture picture = media_.JpegWithUpdate(camera, profile, frame->index, true);
            partA = std::move(picture.jpeg);
            partB = std::move(picture.block);
        } else {
            partA = media_.Clip(profile.codec, profile.width, profile.height)
                        .GroupPacket(frame->index, frame->time, profile.form);
            if (profile.codec == VideoCodec::H264) flags |= kH264KindBit;
        }
        // A frame larger than the caller takes is announced without its parts.
        if (r.at28 > 0 && partA.size() + partB.size() > static_cast<std::size_t>(r.at28)) {
            partA.clear();
            partB.clear();
        }
    }
    c.reply.at16 = frame->time;
    c.reply.at24 = 1;
    c.reply.at32 = camera;
    c.reply.at36 = flags;
    c.reply.at40 = static_cast<std::int32_t>(partB.size());
    c.reply.at44 = static_cast<std::int32_t>(partA.size());
    c.body = std::move(partA);
    Append(c.body, partB);
}

void RequestHandler::ReadBlob(Context& c, const char* prefix) {
    std::string name;
    if (!c.Name(c.request.at24, name)) return;
    const auto it = c.state.blobs.find(prefix + name);
    if (it == c.state.blobs.end()) return;
    c.body = it->second;
    c.reply.at24 = static_cast<std::int32_t>(c.body.size());
}

void RequestHandler::WriteBlob(Context& c, const char* prefix) {
    const std::int64_t nameLength = c.request.at24;
    const std::int64_t dataLength = c.request.at28;
    if (nameLength < 0 || dataLength < 0 || static_cast<std::uint64_t>(nameLength + dataLength) > c.payloadSize) return;
    std::string name;
    c.Name(static_cast<std::int32_t>(nameLength), name);
    const std::uint8_t* data = c.payload + nameLength;
    c.state.blobs[prefix + name].assign(data, data + dataLength);
}

void RequestHandler::ReadSchedule(Context& c) {
    std::int32_t* lengths[6] = {&c.reply.at24, &c.reply.at28, &c.reply.at32,
                                &c.reply.at36, &c.reply.at40, &c.reply.at44};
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
        if (length < 0) return;
        total += static_cast<std::uint64_t>(length);
    }
    if (total > c.payloadSize) return;
    const std::uint8_t* at = c.payload;
    for (int i = 0; i < 6; ++i) {
        c.state.blobs["schedule:" + std::to_string(i)].assign(at, at + lengths[i]);
        at += lengths[i];
    }
}

}  // namespace testserver
