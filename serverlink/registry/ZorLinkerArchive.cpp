// Archive frames: the next or previous frame of a set of cameras, as JPEG or decoded video.
#include "serverlink/registry/ZorLinker.h"

#include "serverlink/registry/FrameConversion.h"
#include "serverlink/decode/MPEG4FrameStorage.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

constexpr int kArchiveLockTries = 600;
constexpr int kFlagsWord = 0x15FF;
constexpr int kMaximumBytes = 1'048'575;
// The picture and the block part share the archive buffer; the client refuses parts
// longer than these capacities.
constexpr int kPictureCapacity = 6'000'000;
constexpr int kBlockCapacity = 2'000'000;
constexpr int kSmallestDecodedPacket = 101;

// A read's buffer: the registry's spare when no other read has it, else one of the read's
// own that lives only as long as the read, so that a burst of reads leaves one buffer kept.
// Made before the archive lock is taken for the read's end, and given back after it is left.
struct ReadBuffer {
    ReadBuffer(std::mutex& lock, std::vector<std::uint8_t>& spare) : lock_(lock), spare_(spare) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            bytes.swap(spare_);
        }
        if (bytes.size() < static_cast<std::size_t>(kPictureCapacity + kBlockCapacity))
            bytes.resize(static_cast<std::size_t>(kPictureCapacity + kBlockCapacity));
    }
    ~ReadBuffer() {
        std::lock_guard<std::mutex> hold(lock_);
        if (spare_.empty()) spare_.swap(bytes);
    }
    ReadBuffer(const ReadBuffer&) = delete;
    ReadBuffer& operator=(const ReadBuffer&) = delete;

    std::vector<std::uint8_t> bytes;

private:
    std::mutex& lock_;
    std::vector<std::uint8_t>& spare_;
};

}  // namespace

int ZORLinker::ReadArchiveFrame(int archiveType, int* got, const std::vector<int>& cameras,
                                bool forward, unsigned maximumBytes, TZorFrame* frame,
                                int outputType) {
    if (!loaded_) return registry_result::kModuleNotLoaded;
    if (cameras.empty()) return registry_result::kOutOfRange;
    // The type indexes the video-kind table and selects the server's command family.
    if (archiveType < 0 || archiveType >= kArchiveTypes) return registry_result::kOutOfRange;
    auto lock = TryServerLock(kArchiveLockTries);
    if (!lock.owns_lock()) return registry_result::kFrameLockBusy;

    bool mask[kCameraIndices] = {};
    bool any = false;
    for (const int camera : cameras) {
        if (camera < 1 || camera > kCameraIndices) continue;
        const ServerRecord* r = FindServing(camera - 1);
        if (r && r->Present(camera - 1)) {
            mask[camera - 1] = true;
            any = true;
        }
    }
    if (!any) return registry_result::kNotServed;
    // The read goes out with no lock held, into a buffer of its own.
    lock.unlock();
    ReadBuffer buffer(archiveLock_, archiveBuffer_);
    double time = 0;
    {
        std::lock_guard<std::mutex> archive(archiveLock_);
        time = lastArchiveTime_;
    }

    int index = 0;
    int flags = kFlagsWord;
    int pictureLength = kPictureCapacity;
    int blockLength = kBlockCapacity;
    std::uint8_t* picture = buffer.bytes.data();
    std::uint8_t* block = buffer.bytes.data() + kPictureCapacity;
    const int maximum = static_cast<int>(std::min<unsigned>(maximumBytes, kMaximumBytes));
    const int result = forward
        ? module_->Arch_ReadNextAJPG(archiveType, maximum, &index, mask, &flags, &time, block,
                                     &blockLength, picture, &pictureLength)
        : module_->Arch_ReadPrevAJPG(archiveType, maximum, &index, mask, &flags, &time, block,
                                     &blockLength, picture, &pictureLength);
    if (result <= 0) return registry_result::kFailed;
    // The end runs under the archive lock (the last time, the restart flag, the video kinds)
    // and the server lock (the conversions), both left before the buffer is given back.
    return [&] {
        std::lock_guard<std::mutex> archive(archiveLock_);
        std::lock_guard<std::recursive_mutex> server(serverLock_);
        if (pictureLength < 0 || pictureLength > kPictureCapacity || blockLength < 0 ||
            blockLength > kBlockCapacity)
            return registry_result::kFailed;

        // The index comes from the server and keys the per-camera tables below.
        if (index < 0 || index >= kCameraIndices) return registry_result::kFailed;
        frame->camera = index;
        frame->time = time;
        lastArchiveTime_ = time;

        const auto size = static_cast<std::size_t>(pictureLength);
        if (size < 4) {
            frame->data.clear();
            frame->width = 0;
            frame->height = 0;
            frame->format = kFormatJpegUnread;
            frame->camera = index + 1;
            *got = 1;
            return registry_result::kOk;
        }
        if (IsJpeg(picture, size)) {
            ReplyPart reply;
            reply.camera = index;
            reply.time = time;
            reply.picture = picture;
            reply.pictureSize = size;
            reply.block = block;
            reply.blockSize = static_cast<std::size_t>(blockLength);
            const bool converted = ConvertJpegFrame(outputType, decompressorB_, reply, *frame, false);
            frame->camera = index + 1;
            if (!converted) return registry_result::kNotConvertible;
            *got = 1;
            return registry_result::kOk;
        }
        const int kindBit = (flags >> 8) & 1;
        const int answer = ReadArchiveVideo(archiveType, index, kindBit, picture, pictureLength, *frame, outputType);
        frame->camera = index + 1;
        if (answer == registry_result::kOk) *got = 1;
        return answer;
    }();
}

int ZORLinker::ReadArchiveVideo(int archiveType, int index, int kindBit, const std::uint8_t* data, int length,
                                TZorFrame& frame, int outputType) {
    if (archiveRestart_) {
        archiveRestart_ = false;
        frameStorage_->DropAllArchiveDecoders();
    }
    const ServerRecord* r = index >= 0 && index < kCameraIndices ? FindServing(index) : nullptr;
    const unsigned serverId = r ? static_cast<unsigned>(r->id) : 0u;
    const auto keyOf = [&](unsigned bit) {
        return static_cast<int>(((serverId * 16 + bit) << 16) |
                                (static_cast<unsigned>(archiveType + 1) << 28) |
                                (static_cast<unsigned>(index) & 0xFFFF));
    };
    if (index >= 0 && index < kCameraIndices) {
        std::uint8_t& kept = archiveKinds_[static_cast<std::size_t>(archiveType)][static_cast<std::size_t>(index)];
        if (kept != kindBit) {
            frameStorage_->DropArchiveDecoder(keyOf(kept));
            kept = static_cast<std::uint8_t>(kindBit);
        }
    }
    const int key = keyOf(static_cast<unsigned>(kindBit));
    if (length >= kSmallestDecodedPacket &&
        !frameStorage_->DecodeArchiveData(key, data, length))
        return registry_result::kNotConvertible;
    if (!frameStorage_->TakeArchiveFrame(key, frame))
        return registry_result::kFrameLockBusy;
    if (outputType == 1 || outputType == 3) {
        ConvertToBgr(frame, scratch_);
        if (outputType == 1) EncodeBgrAsJpeg(compressorB_, 78, frame, scratch_);
    }
    return registry_result::kOk;
}
