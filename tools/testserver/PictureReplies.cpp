// The live-picture, archive and archive-index replies of the test video server.
#include "tools/testserver/RequestContext.h"
#include "common/TimeHelpers.h"

#include <algorithm>
#include <cmath>

namespace testserver {

namespace {

// Archive times are OLE dates in days, so one minute is 1/1440 of a day.
constexpr double kMinutesPerDay = 1440.0;
constexpr std::int32_t kMaxLiveRecords = 128;
constexpr std::int32_t kMaxIndexMinutes = 527040;  // 366 days
constexpr std::int32_t kH264KindBit = 0x100;       // in the flags word of an archive frame
constexpr std::uint8_t kMarkerByte = 'M';

// Coded video swaps between the two fixture sizes; other kinds halve and round down to 8, not
// below 8: 100x60 gives 48x24.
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

// Writes 65535 over the width in a JPEG's frame header; false when it has none before its scan.
bool MakeUnreadable(std::vector<std::uint8_t>& jpeg) {
    // Walks marker segments from just after SOI and stops at the scan marker, at a byte that is
    // not 0xFF, or when under 9 bytes remain. In an SOF0 to SOF2 header the width sits 7 and 8
    // bytes past the marker's 0xFF.
    for (std::size_t k = 2; k + 9 <= jpeg.size() && jpeg[k] == 0xFF && jpeg[k + 1] != 0xDA;) {
        if (jpeg[k + 1] >= 0xC0 && jpeg[k + 1] <= 0xC2) {
            jpeg[k + 7] = jpeg[k + 8] = 0xFF;
            return true;
        }
        // A segment's big-endian length counts its own two bytes but not the marker.
        k += 2 + (std::size_t(jpeg[k + 2]) << 8 | jpeg[k + 3]);
    }
    return false;
}

}  // namespace

void RequestHandler::ArchiveIndex(Context& c) {
    const auto ask = zor::ReadView<zor::ArchiveIndexRequest>(c.request);
    zor::ArchiveIndexReply answer;
    answer.lastCamera = ask.lastCamera;
    answer.begin = ask.begin;
    answer.end = ask.end;
    // The echo goes out first, so a rejected request is still answered with the range and no body.
    zor::WriteView(c.reply, answer);
    const std::int32_t minutes = std::min(ask.minuteCount, kMaxIndexMinutes);
    if (minutes <= 0 || !(ask.end > ask.begin) || ask.lastCamera < ask.firstCamera || !std::isfinite(ask.begin))
        return;
    for (std::int32_t m = 0; m < minutes; ++m) {
        // Minute m spans begin + m/1440 to begin + (m+1)/1440 days; m = 30 starts half an hour
        // after begin.
        const double from = ask.begin + m / kMinutesPerDay;
        const double to = ask.begin + (m + 1) / kMinutesPerDay;
        std::uint16_t bits = 0;
        // The first and last camera are positions within this server (0-based), as the
        // registry's callers send them.
        for (std::int64_t j = 0; j < 16 && ask.firstCamera + j <= ask.lastCamera; ++j) {
            // A 64-bit sum keeps firstCamera + j from overflowing; cameras outside the server
            // leave their bit clear, and a word holds at most 16 cameras.
            const std::int64_t k = ask.firstCamera + j;
            if (k >= 0 && k < c.state.cameraCount && archive_.HasFrameIn(static_cast<int>(k), from, to))
                bits = static_cast<std::uint16_t>(bits | (1u << j));
        }
        // Each minute adds one little-endian 16-bit word, with bit j for camera firstCamera + j.
        c.body.push_back(static_cast<std::uint8_t>(bits));
        c.body.push_back(static_cast<std::uint8_t>(bits >> 8));
    }
    // Rewriting the header adds the body length, the minute count and result 1.
    answer.partLength = static_cast<std::int32_t>(c.body.size());
    answer.minuteCount = minutes;
    answer.result = 1;
    zor::WriteView(c.reply, answer);
}

void RequestHandler::LivePictures(Context& c) {
    const std::int32_t count = zor::ReadView<zor::LivePicturesRequest>(c.request).recordCount;
    const std::size_t inSize = zor::LiveRecordSize(c.request.protocolWord);
    const bool extendedRequest = inSize == zor::kCamReqExSize;
    // A bad count, or a payload shorter than its records, leaves the bare header.
    if (count < 0 || count > kMaxLiveRecords || c.payloadSize < static_cast<std::size_t>(count) * inSize) return;
    const std::uint16_t replyWord = c.state.liveReplyWord.value_or(c.request.protocolWord);
    const bool extendedReply = zor::LiveRecordSize(replyWord) == zor::kCamReqExSize;
    c.reply.protocolWord = replyWord;
    const double now = clock_->UtcNow();
    std::int32_t sent = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        zor::TRealCamReqFromServerEX in;
        zor::DecodeLiveRecord(c.payload + static_cast<std::size_t>(i) * inSize, inSize, in, inSize);
        zor::TRealCamReqFromServerEX out;
        out.camera = in.camera;
        std::array<std::vector<std::uint8_t>, 6> parts;  // parts 1 .. 6
        // The low 16 bits name the camera; any higher bit asks for the second stream.
        const std::int32_t index = in.camera & 0xFFFF;
        const int k = c.state.PositionOf(index);
        bool fresh = false;
        if (k >= 0 && c.state.cameraFlags[k] != 0) {
            const bool secondStream = (in.camera >> 16) != 0 || (in.width <= 0 && in.height <= 0);
            const CameraProfile profile = secondStream ? SecondStream(c.state.profiles[k]) : c.state.profiles[k];
            const bool coded = profile.kind == PictureKind::CodedVideo;
            // A coded-video step is one group, 6 frames of 0.04 s or 0.24 s, in days; other kinds
            // step by the frame period.
            const double period = coded ? CodedVideoClip::kGroupLength * CodedVideoClip::kFrameSeconds / kSecondsPerDay
                                        : frameDays_;
            // Clamped at 0, so a clock before the epoch gives step 0.
            const long step = std::max(0L, static_cast<long>(std::floor((now - epoch_) / period)));
            // frameId runs from 1 to 0x7FFFFFFE and is never 0, so a client's 0 matches no step
            // and holdsBase takes it as holding nothing.
            out.frameId = static_cast<std::int32_t>(step % 0x7FFFFFFE) + 1;
            out.time = epoch_ + static_cast<double>(step) * period;
            // A client already holding this step's id and time gets no picture.
            if (in.frameId != out.frameId || in.time != out.time) {
                // A block update goes without its base to a client that holds the group's base.
                const long held = static_cast<long>(in.frameId) - 1;
                const bool holdsBase =
                    in.frameId > 0 && held >= step - step % MediaLibrary::kUpdateGroup && held <= step;
                // The second stream takes no size limit; the base is left out only when the
                // scenario allows it.
                Picture picture = media_.Frame(index, profile, step, out.time, secondStream ? 0 : in.width,
                                               secondStream ? 0 : in.height, !(holdsBase && c.state.updatesWithoutBase));
                fresh = !picture.data.empty() || !picture.block.empty();
                out.width = picture.width;
                out.height = picture.height;
                parts[2] = std::move(picture.data);
                parts[3] = std::move(picture.block);
                // The count of pictures still to spoil drops only when a JPEG frame header was
                // found; coded video is never touched.
                const auto unreadable = c.state.unreadablePictures.find(index);
                if (unreadable != c.state.unreadablePictures.end() && unreadable->second > 0 && !coded &&
                    MakeUnreadable(parts[2]))
                    --unreadable->second;
            }
        }
        // The 48-byte form leaves out a camera with nothing new; the 72-byte form needs a record
        // for it, with an empty picture.
        if (!fresh && !extendedRequest) continue;
        if (fresh) {
            // Parts 1, 2, 5 and 6 get the scenario's marker lengths, with negative lengths giving
            // nothing; parts 3 and 4 carry the picture and the block.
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
        // Records go into the block after the header in the reply's form, and their parts go to
        // the body in order 1 to 6.
        zor::AppendLiveRecord(c.records, out, zor::LiveRecordSize(replyWord));
        for (const auto& part : parts) Append(c.body, part);
        ++sent;
    }
    zor::LivePicturesReply answer;
    answer.recordCount = sent;
    answer.recordBlockLength = static_cast<std::int32_t>(c.records.size());
    // Only the 48-byte form reports an empty round as -1; the 72-byte form answers with its empty
    // records.
    if (sent == 0 && !extendedRequest) answer.result = -1;  // nothing new
    zor::WriteView(c.reply, answer);
}

void RequestHandler::Archive(Context& c, int type, zor::ArchiveOp op) {
    // Each archive type keeps its own cursor in the session; Open and Close reset it.
    Session::Archive& archive = c.session.archives[type];
    switch (op) {
        case zor::ArchiveOp::Open:
            archive = Session::Archive{};
            archive.open = true;
            zor::WriteView(c.reply, zor::ArchiveOpenReply{1});
            break;
        case zor::ArchiveOp::Close: archive = Session::Archive{}; break;
        case zor::ArchiveOp::Info:
            zor::WriteView(c.reply, zor::ArchiveInfo{archive_.Begin(), archive_.End()});
            break;
        case zor::ArchiveOp::Find: {
            const auto ask = zor::ReadView<zor::ArchiveFindRequest>(c.request);
            // Find on a closed archive fails and answers the asked time with -1; a found frame
            // becomes the cursor, inclusive so the next step can return it.
            const auto found = archive.open ? archive_.Find(ask.time, ask.direction != 0) : std::nullopt;
            archive.cursor = found;
            archive.inclusive = found.has_value();
            zor::WriteView(c.reply, zor::ArchiveFindReply{found ? found->time : ask.time, found ? 1 : -1});
            break;
        }
        case zor::ArchiveOp::NextFrame:
        case zor::ArchiveOp::PrevFrame: ArchiveFrame(c, archive, op == zor::ArchiveOp::NextFrame); break;
    }
}

void RequestHandler::ArchiveFrame(Context& c, Session::Archive& archive, bool forward) {
    const auto ask = zor::ReadView<zor::ArchiveFrameRequest>(c.request);
    zor::ArchiveFrameReply answer;
    answer.time = ask.time;
    answer.camera = ask.camera;
    answer.flags = ask.flags;
    zor::WriteView(c.reply, answer);
    const std::int32_t count = ask.cameraCount;
    // The payload holds one selection byte per camera from firstCamera on.
    if (!archive.open || count < 0 || count > static_cast<std::int32_t>(zor::kMaxCamerasPerServer) ||
        c.payloadSize < static_cast<std::size_t>(count))
        return;
    std::vector<bool> selected(static_cast<std::size_t>(count), false);
    for (std::int32_t j = 0; j < count; ++j)
        selected[j] = c.payload[j] != 0 && c.state.PositionOf(c.state.firstCamera + j) == j;

    std::optional<ArchiveFrameRef> from = archive.cursor;
    bool inclusive = archive.inclusive;
    // Without a cursor, the search starts from the asked time and includes the frame it finds.
    if (!from) {
        from = archive_.Find(ask.time, forward);
        inclusive = true;
    }
    const auto frame = from ? archive_.Step(*from, inclusive, forward, selected) : std::nullopt;
    if (!frame) return;  // end of the archive: +24 = 0, the cursor stays for a turn
    archive.cursor = frame;
    // After a step the cursor is exclusive, so the next call moves past this frame.
    archive.inclusive = false;

    const int k = frame->position;
    const CameraProfile& profile = c.state.profiles[k];
    const std::int32_t camera = c.state.firstCamera + k;
    std::vector<std::uint8_t> partA;
    std::vector<std::uint8_t> partB;
    std::int32_t flags = ask.flags & ~kH264KindBit;
    // A scenario length replaces the picture with zeros led by the JPEG start bytes FF D8 FF; min
    // keeps lengths under 3 in range.
    if (c.state.archivePictureLength > 0) {
        partA.assign(static_cast<std::size_t>(c.state.archivePictureLength), 0);
        const std::uint8_t soi[] = {0xFF, 0xD8, 0xFF};
        std::copy(soi, soi + std::min<std::size_t>(3, partA.size()), partA.begin());
    } else {
        // Archive frames take no size limit and always carry the base JPEG.
        Picture picture = media_.Frame(camera, profile, frame->index, frame->time, 0, 0, true);
        partA = std::move(picture.data);
        partB = std::move(picture.block);
        // The H.264 bit was cleared from the echoed flags and is set again only for H.264 clips.
        if (profile.kind == PictureKind::CodedVideo && profile.codec == VideoCodec::H264) flags |= kH264KindBit;
        // A frame larger than the caller takes is announced without its parts.
        if (ask.largestFrameSize > 0 &&
            partA.size() + partB.size() > static_cast<std::size_t>(ask.largestFrameSize)) {
            partA.clear();
            partB.clear();
        }
    }
    answer.time = frame->time;
    answer.present = 1;
    answer.camera = camera;
    answer.flags = flags;
    answer.blockLength = static_cast<std::int32_t>(partB.size());
    answer.pictureLength = static_cast<std::int32_t>(partA.size());
    zor::WriteView(c.reply, answer);
    c.body = std::move(partA);
    Append(c.body, partB);
}

}  // namespace testserver
