#pragma once
// The latest frame of each key (a camera, or an archive slot), filled by the frame-poll
// thread and read by the protocol handlers and the stream frame pump.
#include <cstddef>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "common/JpegCompressor.h"
#include "common/JpegDecompressor.h"
#include "serverlink/decode/ZorFrame.h"

namespace zor_stuff {

// Chooses the frame of a key: a test plus the one value bound to it, e.g.
// {IsFrameOfCamera, 5} or {IsFrameOfArchiveSlot, 2}.
struct FramePredicate {
    bool (*test)(const TZorFrame& frame, int value);
    int value;

    bool operator()(const TZorFrame& frame) const { return test(frame, value); }
};

class FrameStorage {
public:
    // Always true. The first matching frame trades contents with `frame` (the caller gets the
    // old frame's buffers back to reuse); with none, a copy of `frame` is appended.
    bool Put(TZorFrame& frame, FramePredicate predicate);
    // Erases every matching frame; the others keep their order.
    void RemoveIf(FramePredicate predicate);
    // Copies out the camera's frame and sets lastTime to its time when that time differs
    // from lastTime (a NaN always differs); false when there is none or it is not newer.
    bool GetFrameIfNewer(int camera, double& lastTime, std::vector<std::uint8_t>& bytes, int& width, int& height,
                         int& frameCamera, int& format, int& colour);
    // Fits the chosen frame into the wanted size (no enlargement; a wanted side below 8 means
    // the frame's own size) and writes it as a JPEG into `output` from `offset` on, keeping
    // the bytes before it. width and height receive the fitted size at once; camera and
    // lastTime change only on success. The four work buffers belong to the caller, who keeps
    // them between calls so that repeated snapshots of one size allocate nothing. chroma 2
    // asks 4:2:2, any other value 4:2:0. On failure `output` holds only its first `offset`
    // bytes.
    // The JPEGs encoded from the stored frame are kept beside it, the last few sizes of it
    // (by size, chroma and quality), and copied to the next caller asking the same: the bytes
    // are those a fresh encode gives. A caller asking what another is encoding waits for that
    // encode instead of making its own; nobody holds the store's mutex while encoding, and
    // Put drops the frame's kept JPEGs.
    bool GetJpegSnapshot(FramePredicate predicate, int& width, int& height, std::vector<std::uint8_t>& output,
                         std::size_t offset, double& lastTime, int& camera, std::vector<std::uint8_t>& work1,
                         std::vector<std::uint8_t>& work2, std::vector<std::uint8_t>& work3,
                         std::vector<std::uint8_t>& work4, JpegCompressor* compressor,
                         JpegDecompressor* decompressor, int chroma, int quality);

    // Benchmarks weigh the kept JPEGs against encoding every call; the product never turns
    // keeping off.
    void KeepSnapshots(bool keep);

private:
    struct Snapshot;
    struct StoredFrame {
        TZorFrame frame;
        std::vector<std::shared_ptr<Snapshot>> snapshots;  // the least recently asked first
    };

    std::shared_ptr<Snapshot> FindSnapshot(StoredFrame& stored, int width, int height, int chroma, int quality);
    void Publish(const std::shared_ptr<Snapshot>& snapshot, std::vector<std::uint8_t> jpeg, bool encoded);

    std::mutex mutex_;
    std::condition_variable snapshotDone_;
    std::vector<StoredFrame> frames_;
    bool keepSnapshots_ = true;
};

}  // namespace zor_stuff
