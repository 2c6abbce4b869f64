// Live frames: one request per camera, handed to each server's own exchange, the walk over
// the returned parts, and the conversion of each picture into the caller's output type.
#include "serverlink/registry/ZorLinker.h"

#include "common/ImageKit.h"
#include "serverlink/registry/FrameConversion.h"
#include "serverlink/decode/MPEG4FrameStorage.h"

#include <algorithm>

namespace {

constexpr int kWidthLimit = 3840;
constexpr int kHeightLimit = 2400;
constexpr int kFrameLockTries = 20;

}  // namespace

int ZORLinker::GetFrames(unsigned* count, const std::vector<int>& cameras,
                         std::vector<TZorFrame>* frames, int outputType) {
    if (!loaded_) return registry_result::kModuleNotLoaded;
    *count = 0;
    if (cameras.empty()) return registry_result::kOutOfRange;
    std::unique_lock<std::mutex> fetching(fetchLock_, std::defer_lock);
    if (!TryLock(fetching, kFrameLockTries)) return registry_result::kFrameLockBusy;
    auto lock = TryServerLock(kFrameLockTries);
    if (!lock.owns_lock()) return registry_result::kFrameLockBusy;

    const auto begun = LiveExchanges::Steady::now();
    lastFrameCall_ = Now();
    frames->resize(cameras.size());
    requestCounts_.fill(0);

    unsigned n = 0;
    int requested = 0;
    for (const int entry : cameras) {
        const unsigned value = static_cast<unsigned>(entry) - 1u;
        const int index = static_cast<int>(value & 0xFFFF);
        const int stream = static_cast<int>(value >> 16);
        if (index >= kCameraIndices) continue;
        const ServerRecord* r = FindServing(index);
        if (!r || !r->Present(index)) continue;
        ++requested;
        if (videoSeen_[static_cast<std::size_t>(index)])
            TakeDecodedFrame(((static_cast<unsigned>(r->id) & 0xFF) << 20) | static_cast<unsigned>(index),
                             *frames, n, outputType);
        streamOfIndex_[static_cast<std::size_t>(index)] = static_cast<std::uint16_t>(stream);
        QueueRequest(*r, index, stream);
    }
    if (requested == 0) return registry_result::kNotServed;
    // The exchanges go out with the server lock left; it is taken again to take the replies in.
    lock.unlock();

    // A server whose previous exchange is still out is not asked again until it has ended:
    // its reply, when it comes, is taken in by whichever call comes then.
    std::uint64_t asked = 0;
    for (int slot = 0; slot < LiveExchanges::kSlots; ++slot)
        if (requestCounts_[static_cast<std::size_t>(slot)] > 0) asked |= LiveExchanges::Bit(slot);
    const std::uint64_t idle = live_->Idle(asked);
    // One server asked, and free: the call would only wait for it. Beside another asked
    // server's exchange still out, the calling thread stays free to take that one's reply.
    const bool alone = idle == asked && (asked & (asked - 1)) == 0;
    std::uint64_t started = 0;
    for (int slot = 0; slot < LiveExchanges::kSlots; ++slot) {
        const auto k = static_cast<std::size_t>(slot);
        if ((idle & LiveExchanges::Bit(slot)) &&
            live_->Start(slot, slot + 1, requestSerials_[k], &requests_[k * zor::kMaxCamerasPerServer],
                         static_cast<std::size_t>(requestCounts_[k]), alone))
            started |= LiveExchanges::Bit(slot);
    }
    live_->Wait(started, asked, begun, options_.liveGrace);
    live_->TakeEnded([&](const LiveExchanges::Reply& reply) { TakeLiveReply(reply, *frames, n, outputType); });

    for (unsigned i = 0; i < n; ++i) (*frames)[i].camera += 1;
    *count = n;
    return registry_result::kOk;
}

void ZORLinker::TakeDecodedFrame(unsigned key, std::vector<TZorFrame>& frames, unsigned& n,
                                 int outputType) {
    if (n >= frames.size()) return;
    TZorFrame& frame = frames[n];
    if (!frameStorage_->GetLiveFrame(key, frame)) return;
    const std::size_t pixels = static_cast<std::size_t>(std::max(frame.width, 0)) *
                               static_cast<std::size_t>(std::max(frame.height, 0));
    if (pixels == 0 || frame.data.size() < pixels * 3) return;  // the conversions read whole pictures
    frame.camera = static_cast<int>(key & 0xFFFF);
    frame.format = kFormatBgr;
    frame.colour = 1;
    switch (outputType) {
    case 2:
    case 5:
    case 7:
        scratch_.resize(pixels * 2);
        BgrToYuyvInteger(frame.data.data(), frame.width, frame.height, scratch_.data());
        frame.data.swap(scratch_);
        frame.format = kFormatYuyv;
        break;
    case 4:
        scratch_.resize(pixels);
        ColorToGray(frame.data.data(), scratch_.data(), frame.width, frame.height);
        frame.data.swap(scratch_);
        frame.format = kFormatGrey;
        frame.colour = 0;
        break;
    case 1:
        EncodeBgrAsJpeg(compressorA_, 75, frame, scratch_);
        break;
    default:
        break;
    }
    ++n;
}

void ZORLinker::QueueRequest(const ServerRecord& record, int index, int stream) {
    const auto slot = static_cast<std::size_t>(record.id - 1);
    int& queued = requestCounts_[slot];
    if (queued >= static_cast<int>(zor::kMaxCamerasPerServer)) return;
    zor::TRealCamReqFromServerEX request;
    request.camera = index;
    if (stream == 0) {
        request.width = kWidthLimit;
        request.height = kHeightLimit;
    }
    const auto cache = caches_.find(index);
    if (cache != caches_.end()) {
        request.time = cache->second.lastFrameTime;
        request.frameId = cache->second.lastFrameId;
    }
    request.extendedMarker = 1;
    requests_[slot * zor::kMaxCamerasPerServer + static_cast<std::size_t>(queued)] = request;
    requestSerials_[slot] = record.serial;
    ++queued;
}

void ZORLinker::TakeLiveReply(const LiveExchanges::Reply& reply, std::vector<TZorFrame>& frames, unsigned& n,
                              int outputType) {
    std::lock_guard<std::recursive_mutex> lock(serverLock_);
    // A reply to an opening of the server that has since been closed is dropped: its camera
    // indices may now be another server's.
    const bool current = std::any_of(servers_.begin(), servers_.end(), [&](const ServerRecord& r) {
        return r.id == reply.serverId && r.serial == reply.serial;
    });
    if (!current) return;
    // A reply that outlived the call that asked may bring more pictures than this call asks.
    const std::size_t room = n + reply.Records();
    if (frames.size() < room) frames.resize(room);
    for (const LiveExchanges::Batch& batch : reply.batches) {
        LiveReplyWalk walk(batch.data, batch.size);
        for (std::size_t i = 0; i < batch.walked; ++i) {
            ReplyPart part;
            if (!walk.Take(batch.records[i], part)) break;
            if (part.camera < 0 || part.camera >= kCameraIndices) continue;
            // A server sends an empty picture with a block update for a camera whose last full
            // picture the registry holds: that is a JPEG reply too.
            if (IsJpeg(part.picture, part.pictureSize) || (part.pictureSize == 0 && part.blockSize > 0)) {
                TZorFrame& frame = frames[n];
                frame.camera = part.camera;
                frame.time = part.time;
                if (ConvertJpegFrame(outputType, decompressorA_, part, frame, true)) {
                    ++n;
                } else {
                    frame.width = 0;
                    frame.height = 0;
                    frame.data.clear();
                }
            } else if (part.pictureSize >= 4) {
                TakeCodedVideo(reply.serverId, part);
            }
        }
    }
}

void ZORLinker::TakeCodedVideo(int serverId, const ReplyPart& part) {
    const auto index = static_cast<std::size_t>(part.camera);
    videoSeen_[index] = 1;
    CameraFrameCache& cache = caches_[part.camera];
    cache.cameraIndex = part.camera;
    const int previousId = cache.lastFrameId;
    cache.lastFrameId = part.frameId;
    cache.lastFrameTime = part.time;
    const unsigned key = (static_cast<unsigned>(serverId) << 20) |
                         ((static_cast<unsigned>(streamOfIndex_[index]) & 0xF) << 16) |
                         static_cast<unsigned>(part.camera);
    frameStorage_->PutLiveData(key, part.picture, static_cast<int>(part.pictureSize), previousId == 0);
}

bool ZORLinker::ConvertJpegFrame(int outputType, JpegDecompressor& decompressor,
                                 const ReplyPart& reply, TZorFrame& out, bool live) {
    const bool hasBlock = reply.blockSize > 0;
    // Only the decoding types can lay a block update on the camera's last picture.
    const bool decodes = outputType == 2 || outputType == 3 || outputType == 4 || (outputType == 7 && hasBlock);
    if (reply.pictureSize == 0 && !decodes) return false;
    if (outputType == 0) {
        out.data.assign(reply.picture, reply.picture + reply.pictureSize);
        out.width = 0;
        out.height = 0;
        out.format = kFormatJpegUnread;
        return true;
    }
    if (outputType == 1 || (outputType == 7 && !hasBlock)) {
        out.data.assign(reply.picture, reply.picture + reply.pictureSize);
        int width = 0;
        int height = 0;
        int subsampling = 0;
        if (decompressor.ReadHeader(out.data.data(), static_cast<int>(out.data.size()), &width, &height,
                                    &subsampling) != kJpegOk)
            return false;
        out.width = width;
        out.height = height;
        out.colour = subsampling;
        out.format = kFormatJpeg;
        return true;
    }
    if (!decodes) return false;  // output types this system has no use for

    bool decoded = false;
    if (live) {
        CameraFrameCache& cache = caches_[reply.camera];
        cache.cameraIndex = reply.camera;
        cache.lastFrameId = reply.frameId;
        cache.lastFrameTime = reply.time;
        decoded = DecodeJpegWithBlockUpdate(blockState_, decompressor, cache, reply.picture,
                                            reply.pictureSize, reply.block, reply.blockSize, out, false);
    } else {
        CameraFrameCache fresh;
        fresh.cameraIndex = reply.camera;
        decoded = DecodeJpegWithBlockUpdate(blockState_, decompressor, fresh, reply.picture,
                                            reply.pictureSize, reply.block, reply.blockSize, out, true);
    }
    // A block part on a camera with no base picture yields an empty frame, which must not
    // replace the camera's last good picture downstream.
    if (!decoded || out.width <= 0 || out.height <= 0) return false;
    if (outputType == 3) {
        ConvertToBgr(out, scratch_);
    } else if (outputType == 4 && out.format == kFormatYuyv) {
        const std::size_t pixels = static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height);
        if (out.data.size() < pixels * 2) return false;
        scratch_.resize(pixels);
        YuyvToLuma(out.data.data(), pixels, scratch_.data());
        out.data.swap(scratch_);
        out.format = kFormatGrey;
        out.colour = 0;
    }
    return true;
}

void ZORLinker::ResetCameraCache(int camera, bool keepPicture) {
    auto lock = TryServerLock(50);
    if (!lock.owns_lock()) return;
    const auto found = caches_.find(camera - 1);
    if (found == caches_.end()) return;
    CameraFrameCache& cache = found->second;
    cache.lastFrameId = 0;
    cache.lastFrameTime = 0;
    if (!keepPicture) {
        cache.basePicture.clear();
        cache.baseWidth = 0;
        cache.baseHeight = 0;
        cache.baseColour = 0;
    }
}

void ZORLinker::ResetAllCaches(bool keepRecords) {
    auto lock = TryServerLock(50);
    if (!lock.owns_lock()) return;
    if (!keepRecords) {
        caches_.clear();
        return;
    }
    for (auto& entry : caches_) {
        entry.second.lastFrameId = 0;
        entry.second.lastFrameTime = 0;
    }
}
