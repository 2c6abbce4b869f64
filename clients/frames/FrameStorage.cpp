#include "clients/frames/FrameStorage.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>

#include "common/ImageKit.h"

namespace zor_stuff {

namespace {

constexpr std::int64_t kSizeStep = 8;
// A camera's picture is asked at a few sizes (the thumbnail, the packet clients' sizes); past
// this many the least recently asked gives way.
constexpr std::size_t kMaxSnapshotsPerFrame = 4;

std::int64_t DownToStep(std::int64_t side) { return side - side % kSizeStep; }

// The size a snapshot is delivered at: the wanted size fitted to the frame's aspect, never
// larger than the frame. Wanted sides below 8 (negative ones too, which packet clients send)
// mean the frame's own size; the products run in 64 bits.
ImageSize FitSize(int frameWidth, int frameHeight, int wantedWidth, int wantedHeight) {
    const std::int64_t fw = frameWidth;
    const std::int64_t fh = frameHeight;
    const std::int64_t ww = DownToStep(std::max(wantedWidth, 0));
    const std::int64_t wh = DownToStep(std::max(wantedHeight, 0));
    if (ww == 0 || wh == 0 || (ww >= fw && wh >= fh))
        return {frameWidth, frameHeight};
    const double frameRatio = double(fw) / double(fh);
    const double wantedRatio = double(ww) / double(wh);
    if (frameRatio > wantedRatio)
        return {int(ww), int(std::max(DownToStep(ww * fh / fw), kSizeStep))};
    if (frameRatio < wantedRatio)
        return {int(std::max(DownToStep(wh * fw / fh), kSizeStep)), int(wh)};
    return {int(ww), int(wh)};
}

// What the snapshot needs of the frame once the store's mutex is let go.
struct SourceFrame {
    int camera;
    double time;
    int width;
    int height;
    int format;
    bool colour;
};

// A decoded frame must say what it holds and hold all of it: anything else would be read
// past its end by the resize, the conversion or the encoder.
bool IsUsableRawFrame(const TZorFrame& frame) {
    const std::uint64_t pixels = std::uint64_t(frame.width) * std::uint64_t(frame.height);
    if (frame.format == kFormatYuyv && frame.colour != 0)
        return frame.data.size() / 2 >= pixels;
    if (frame.format == kFormatGrey && frame.colour == 0)
        return frame.data.size() >= pixels;
    return false;
}

// Equal times alone could hide a changed picture; a NaN time never matches.
bool IsSamePicture(const TZorFrame& a, const TZorFrame& b) {
    return a.time == b.time && a.camera == b.camera && a.width == b.width && a.height == b.height &&
           a.format == b.format && a.colour == b.colour && a.data == b.data;
}

// YuyvToBgr leaves the last pixel of each row of an odd width unwritten; in a reused buffer
// it would still show an earlier picture, so it repeats its left neighbour.
void FillOddColumn(std::uint8_t* bgr, int width, int height) {
    if (width % 2 == 0)
        return;
    const std::size_t row = std::size_t(width) * 3;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* last = bgr + row * std::size_t(y) + row - 3;
        std::memcpy(last, last - 3, 3);
    }
}

// Work buffers only grow: one that shrank for a small picture would be filled with zeros
// again when the next large one is decoded into it.
std::uint8_t* GrowTo(std::vector<std::uint8_t>& buffer, std::size_t size) {
    if (buffer.size() < size)
        buffer.resize(size);
    return buffer.data();
}

bool Encode(JpegCompressor& compressor, const std::uint8_t* picture, ImageSize size, bool colour, int chroma,
            int quality, std::vector<std::uint8_t>& output, std::size_t offset) {
    const int subsampling = !colour ? TJSAMP_GRAY : chroma == 2 ? TJSAMP_422 : TJSAMP_420;
    return compressor.Compress(picture, size.width, size.height, colour ? TJPF_BGR : TJPF_GRAY, subsampling, quality,
                               output, offset);
}

// Decodes, fits and encodes the source picture, which is in the first work buffer. The
// picture moves between the first two buffers: each step reads one and writes the other,
// whose contents are no longer needed. Either may be longer than its picture.
bool EncodeSource(const SourceFrame& source, ImageSize fitted, std::vector<std::uint8_t>& work1,
                  std::vector<std::uint8_t>& work2, std::vector<std::uint8_t>& work3,
                  std::vector<std::uint8_t>& work4, JpegCompressor& compressor, JpegDecompressor* decompressor,
                  int chroma, int quality, std::vector<std::uint8_t>& output, std::size_t offset) {
    std::vector<std::uint8_t>* picture = &work1;
    std::vector<std::uint8_t>* spare = &work2;
    ImageSize size{source.width, source.height};
    bool colour = source.colour;
    if (source.format == kFormatJpeg) {
        if (decompressor == nullptr || work1.empty() || work1.size() > std::size_t(INT_MAX))
            return false;
        const int jpegSize = int(work1.size());
        int subsampling = 0;
        if (decompressor->ReadHeader(work1.data(), jpegSize, &size.width, &size.height, &subsampling) != kJpegOk)
            return false;
        const std::uint64_t decoded = JpegYuyvSize(size.width, size.height, subsampling);
        if (decoded == 0 || decoded > std::numeric_limits<unsigned int>::max())
            return false;
        colour = subsampling != TJSAMP_GRAY;
        if (decompressor->DecompressToYuyv(work1.data(), jpegSize, GrowTo(*spare, std::size_t(decoded)),
                                           unsigned(decoded)) != kJpegOk)
            return false;
        std::swap(picture, spare);
    }
    if (fitted.width != size.width || fitted.height != size.height) {
        const bool resized =
            colour ? ResizeYuyv(*picture, *spare, size.width, size.height, fitted.width, fitted.height, work3, work4)
                   : ResizeGray(*picture, *spare, size.width, size.height, fitted.width, fitted.height, work3, work4);
        if (!resized)
            return false;
        std::swap(picture, spare);
        size = fitted;
    }
    if (colour) {
        // A one-pixel row has no pair to convert and no neighbour to repeat.
        if (size.width < 2)
            return false;
        YuyvToBgr(picture->data(), GrowTo(*spare, std::size_t(size.width) * std::size_t(size.height) * 3),
                  size.width, size.height);
        FillOddColumn(spare->data(), size.width, size.height);
        std::swap(picture, spare);
    }
    return Encode(compressor, picture->data(), size, colour, chroma, quality, output, offset);
}

}  // namespace

// One JPEG encoded from a stored frame. Its bytes never change once it is ready, so a caller
// holding it copies them without the store's mutex.
struct FrameStorage::Snapshot {
    enum class State { Encoding, Ready, Failed };

    Snapshot(int width, int height, bool chroma422, int quality, int camera, double time)
        : width(width), height(height), chroma422(chroma422), quality(quality), camera(camera), time(time) {}

    int width;
    int height;
    bool chroma422;
    int quality;
    int camera;
    double time;
    State state = State::Encoding;
    std::vector<std::uint8_t> jpeg;
};

bool FrameStorage::Put(TZorFrame& frame, FramePredicate predicate) {
    // Freed after the mutex is let go: the frame-poll thread holds it only for the swap.
    std::vector<std::shared_ptr<Snapshot>> dropped;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = std::find_if(frames_.begin(), frames_.end(),
                                    [&predicate](const StoredFrame& stored) { return predicate(stored.frame); });
    if (found != frames_.end()) {
        // The frame poll puts a camera's picture again until a newer one comes: only another
        // picture makes the kept JPEGs stale.
        if (!IsSamePicture(found->frame, frame))
            dropped.swap(found->snapshots);
        std::swap(found->frame, frame);
    } else {
        frames_.push_back({frame, {}});
    }
    return true;
}

void FrameStorage::RemoveIf(FramePredicate predicate) {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.erase(std::remove_if(frames_.begin(), frames_.end(),
                                 [&predicate](const StoredFrame& stored) { return predicate(stored.frame); }),
                  frames_.end());
}

void FrameStorage::KeepSnapshots(bool keep) {
    std::lock_guard<std::mutex> lock(mutex_);
    keepSnapshots_ = keep;
    if (!keep)
        for (StoredFrame& stored : frames_)
            stored.snapshots.clear();
}

bool FrameStorage::GetFrameIfNewer(int camera, double& lastTime, std::vector<std::uint8_t>& bytes, int& width,
                                   int& height, int& frameCamera, int& format, int& colour) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = std::find_if(frames_.begin(), frames_.end(), [camera](const StoredFrame& stored) {
        return IsFrameOfCamera(stored.frame, camera);
    });
    // Written as "not equal" so that a NaN on either side counts as different.
    if (found == frames_.end() || !(found->frame.time != lastTime))
        return false;
    const TZorFrame& frame = found->frame;
    bytes = frame.data;
    width = frame.width;
    height = frame.height;
    frameCamera = frame.camera;
    format = frame.format;
    colour = frame.colour;
    lastTime = frame.time;
    return true;
}

std::shared_ptr<FrameStorage::Snapshot> FrameStorage::FindSnapshot(StoredFrame& stored, int width, int height,
                                                                   int chroma, int quality) {
    auto& snapshots = stored.snapshots;
    const auto found = std::find_if(snapshots.begin(), snapshots.end(), [&](const std::shared_ptr<Snapshot>& s) {
        return s->width == width && s->height == height && s->chroma422 == (chroma == 2) && s->quality == quality;
    });
    if (found == snapshots.end())
        return nullptr;
    std::rotate(found, found + 1, snapshots.end());
    return snapshots.back();
}

void FrameStorage::Publish(const std::shared_ptr<Snapshot>& snapshot, std::vector<std::uint8_t> jpeg, bool encoded) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (encoded) {
            snapshot->jpeg.swap(jpeg);
            snapshot->state = Snapshot::State::Ready;
        } else {
            // Those waiting for it encode alone; the next caller tries afresh.
            snapshot->state = Snapshot::State::Failed;
            for (StoredFrame& stored : frames_) {
                auto& snapshots = stored.snapshots;
                snapshots.erase(std::remove(snapshots.begin(), snapshots.end(), snapshot), snapshots.end());
            }
        }
    }
    snapshotDone_.notify_all();
}

bool FrameStorage::GetJpegSnapshot(FramePredicate predicate, int& width, int& height, std::vector<std::uint8_t>& output,
                                   std::size_t offset, double& lastTime, int& camera, std::vector<std::uint8_t>& work1,
                                   std::vector<std::uint8_t>& work2, std::vector<std::uint8_t>& work3,
                                   std::vector<std::uint8_t>& work4, JpegCompressor* compressor,
                                   JpegDecompressor* decompressor, int chroma, int quality) {
    const int wantedWidth = width;
    const int wantedHeight = height;
    // A caller whose awaited encode failed encodes alone the second time, so a picture that
    // cannot be encoded never keeps anyone waiting in turn.
    bool share = true;
    // Every buffer here may have to grow; a failed allocation is a failed snapshot, never an
    // exception on a client I/O thread.
    try {
        output.resize(offset);
        for (;;) {
            SourceFrame source{};
            ImageSize fitted{};
            std::shared_ptr<Snapshot> mine;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                const auto found = std::find_if(frames_.begin(), frames_.end(), [&predicate](const StoredFrame& s) {
                    return predicate(s.frame);
                });
                if (found == frames_.end() || found->frame.time == lastTime || found->frame.width <= 0 ||
                    found->frame.height <= 0)
                    return false;
                const TZorFrame& frame = found->frame;
                fitted = FitSize(frame.width, frame.height, wantedWidth, wantedHeight);
                width = fitted.width;
                height = fitted.height;
                const bool ownSize = fitted.width == frame.width && fitted.height == frame.height;
                if (frame.format == kFormatJpeg && ownSize) {
                    output.insert(output.end(), frame.data.begin(), frame.data.end());
                    camera = frame.camera;
                    lastTime = frame.time;
                    return true;
                }
                if (frame.format != kFormatJpeg && !IsUsableRawFrame(frame))
                    return false;
                // Refused here, before a kept JPEG is looked for, as a fresh encode would refuse.
                if (compressor == nullptr || compressor->handle == nullptr ||
                    (frame.format == kFormatJpeg && decompressor == nullptr))
                    return false;
                // Bounded by the JPEG helper's side limit, so no kept JPEG is larger than the
                // encoder's worst case at that size.
                const bool keep =
                    share && keepSnapshots_ && fitted.width <= kMaxJpegSide && fitted.height <= kMaxJpegSide;
                if (keep) {
                    if (std::shared_ptr<Snapshot> kept =
                            FindSnapshot(*found, fitted.width, fitted.height, chroma, quality)) {
                        // The wait lets go of the mutex: the stored frame may be replaced meanwhile,
                        // and the JPEG of the frame asked for is still the answer.
                        snapshotDone_.wait(lock, [&kept] { return kept->state != Snapshot::State::Encoding; });
                        if (kept->state == Snapshot::State::Failed) {
                            share = false;
                            continue;
                        }
                        lock.unlock();
                        output.insert(output.end(), kept->jpeg.begin(), kept->jpeg.end());
                        camera = kept->camera;
                        lastTime = kept->time;
                        return true;
                    }
                }
                work1.assign(frame.data.begin(), frame.data.end());
                source = {frame.camera, frame.time, frame.width, frame.height, frame.format, frame.colour != 0};
                if (keep) {
                    mine = std::make_shared<Snapshot>(fitted.width, fitted.height, chroma == 2, quality, frame.camera,
                                                      frame.time);
                    if (found->snapshots.size() >= kMaxSnapshotsPerFrame)
                        found->snapshots.erase(found->snapshots.begin());
                    found->snapshots.push_back(mine);
                }
            }
            bool encoded = false;
            bool copied = false;
            std::vector<std::uint8_t> copy;
            try {
                encoded = EncodeSource(source, fitted, work1, work2, work3, work4, *compressor, decompressor, chroma,
                                       quality, output, offset);
                if (encoded && mine) {
                    copy.assign(output.begin() + std::ptrdiff_t(offset), output.end());
                    copied = true;
                }
            } catch (const std::exception&) {
                // When only the copy to keep failed, the caller's own picture still stands.
            }
            // Always published: those waiting for it must not wait on.
            if (mine)
                Publish(mine, std::move(copy), copied);
            if (!encoded) {
                output.resize(offset);
                return false;
            }
            camera = source.camera;
            lastTime = source.time;
            return true;
        }
    } catch (const std::exception&) {
        if (output.size() > offset)
            output.resize(offset);
        return false;
    }
}

}  // namespace zor_stuff
