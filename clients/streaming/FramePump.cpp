/*
 * Moves each camera's newest frame from the live frame store to the ffmpeg streams watching that
 * camera. FramePump calls PumpState::Pass about every millisecond, and every thousandth pass
 * Regroup rebuilds the per-camera groups from the runner's streams and renews the camera requests.
 * Each pass takes a pooled buffer per group and fills it only when the camera has a newer frame.
 * It then posts the buffer to that group's strand on the conversion pool, so one camera's frames
 * convert in order while different cameras convert in parallel. ResizeAndSendToFF converts with
 * per-thread scratch state, and the buffer goes back to the pool afterwards.
 */
#include "clients/streaming/FramePump.h"

#include "clients/streaming/FFRunner.h"
#include "common/ImageKit.h"
#include "serverlink/decode/ZorFrame.h"

#include <boost/asio/post.hpp>
#include <boost/thread/tss.hpp>

#include <algorithm>
#include <chrono>
#include <thread>

namespace ffmpeg {

// Each conversion thread gets its own decompressor and scratch vectors, made on first use and kept
// for the thread's life, so the vectors keep their capacity and no two concurrent conversions
// share them.
ResizeAndSendToFF::TLSStruct& ResizeAndSendToFF::ThreadState() {
    static boost::thread_specific_ptr<TLSStruct> slot;
    if (!slot.get()) slot.reset(new TLSStruct);
    return *slot;
}

// A JPEG is first decoded into YUYV or grey. YUYV is then resized directly, while grey is resized
// and then widened to YUYV. Each step writes into state.conversion and swaps, so the picture's
// buffer ends up holding the result and the scratch vector keeps the old bytes for reuse.
bool ResizeAndSendToFF::Convert(AnotherHelpfulHelperStruct& picture, TLSStruct& state) {
    std::vector<std::uint8_t>& data = *picture.data;
    if (picture.format == kFormatJpeg) {
        // The size goes to the decoder as int, so an empty buffer or one over INT_MAX is refused
        // before the cast.
        if (data.empty() || data.size() > 0x7FFFFFFF) return false;
        int width = 0, height = 0;
        bool colour = false;
        // The header read refuses sides over the JPEG helper's limit.
        if (state.decompressor.ReadHeaderIsColor(data.data(), static_cast<int>(data.size()), &width, &height,
                                                 &colour) != kJpegOk)
            return false;
        // 4:2:0 pictures decode whole rows of chroma pairs: an odd height needs one row more.
        const std::size_t evenHeight = (static_cast<std::size_t>(height) + 1) & ~std::size_t(1);
        // YUYV takes two bytes per pixel: a 641x481 JPEG gets 2*641*482 = 617,924 bytes.
        state.conversion.resize(2 * static_cast<std::size_t>(width) * evenHeight);
        if (state.decompressor.DecompressToYuyv(data.data(), static_cast<int>(data.size()), state.conversion.data(),
                                                static_cast<unsigned>(state.conversion.size())) != kJpegOk)
            return false;
        picture.width = width;
        picture.height = height;
        picture.colour = colour ? 1 : 0;
        // After the swap the picture holds the decoded pixels and the scratch vector holds the
        // compressed JPEG, which the resize then overwrites.
        data.swap(state.conversion);
        picture.format = colour ? kFormatYuyv : kFormatGrey;
    }
    // Raw pictures reach this check with sizes from the frame store; a zero or negative side
    // leaves nothing to resize.
    if (picture.width <= 0 || picture.height <= 0) return false;
    if (picture.format == kFormatYuyv) {
        if (!ResizeYuyv(data, state.conversion, picture.width, picture.height, kPumpWidth, kPumpHeight,
                        state.resizeSpec, state.resizeWork))
            return false;
        data.swap(state.conversion);
    } else if (picture.format == kFormatGrey) {
        if (!ResizeGray(data, state.conversion, picture.width, picture.height, kPumpWidth, kPumpHeight,
                        state.resizeSpec, state.resizeWork))
            return false;
        data.swap(state.conversion);
        // Grey output has one byte per pixel, but the frame needs 640*480*2 = 614,400 bytes,
        // filled from the resized luma.
        state.conversion.resize(kPumpFrameBytes);
        // Each grey byte becomes a Y sample at an even offset, with the neutral chroma value 128
        // at the odd offset, so the frame shows as grey.
        for (std::size_t k = 0; k < std::size_t(kPumpWidth) * kPumpHeight; ++k) {
            state.conversion[2 * k] = data[k];
            state.conversion[2 * k + 1] = 128;
        }
        data.swap(state.conversion);
        picture.format = kFormatYuyv;
    } else {
        // Other formats have no known layout: w*h*2 bytes of them may not even exist.
        return false;
    }
    picture.width = kPumpWidth;
    picture.height = kPumpHeight;
    // A resize that produced less than a full frame is dropped, since the sender always sends
    // kPumpFrameBytes.
    return data.size() >= kPumpFrameBytes;
}

// All the work happens in the constructor. A missing buffer or a failed conversion sends nothing;
// otherwise the same converted bytes go to every stream of the group.
ResizeAndSendToFF::ResizeAndSendToFF(AnotherHelpfulHelperStruct& picture, const RequestHelperStruct& group) {
    if (!picture.data || !Convert(picture, ThreadState())) return;
    for (const auto& stream : group.streams) stream->SendFrame(picture.data->data(), kPumpFrameBytes);
}

PumpState::PumpState(StreamSource streams, interfaces::InterfaceZorHelper* helper,
                     std::shared_ptr<zor_stuff::FrameStorage> liveFrames)
    : streams_(std::move(streams)), helper_(helper), liveFrames_(std::move(liveFrames)) {}

// Stop runs in the destructor body, before any member is destroyed; buffers_ is declared after
// conversions_ and would otherwise die first while tasks holding its address could still run.
PumpState::~PumpState() { conversions_.Stop(); }

// Builds a fresh group list from the runner's current streams, one group per camera, in the order
// the cameras first appear. A camera already grouped keeps its lastTime, so its last frame is not
// sent again. A new camera starts at 0 and gets a new strand.
void PumpState::Regroup() {
    std::vector<std::shared_ptr<RequestHelperStruct>> groups;
    for (const auto& stream : streams_()) {
        const int camera = stream->Key().camera;
        auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g->camera == camera; });
        if (group == groups.end()) {
            const auto old =
                std::find_if(groups_.begin(), groups_.end(), [&](const auto& g) { return g->camera == camera; });
            const double lastTime = old == groups_.end() ? 0 : (*old)->lastTime;
            group = groups.insert(groups.end(),
                                  std::make_shared<RequestHelperStruct>(camera, conversions_.Context(), lastTime));
        }
        (*group)->streams.push_back(stream);
    }
    // Tasks already posted hold their own shared_ptr to an old group and finish on its strand.
    groups_.swap(groups);
    for (const auto& group : groups_) helper_->RequestCamera(group->camera, true);
}

// passes_ starts at 0, so the first regroup comes on the thousandth pass, about a second after
// start; until then groups_ is empty and passes send nothing.
void PumpState::Pass() {
    if (++passes_ == kPassesPerRegroup) {
        passes_ = 0;
        Regroup();
    }
    for (const auto& group : groups_) {
        BufferPool::Buffer buffer = buffers_.Get();
        // A null buffer skips this camera for this pass instead of blocking the pump thread.
        if (!buffer) continue;
        AnotherHelpfulHelperStruct picture;
        const bool newer = liveFrames_->GetFrameIfNewer(group->camera, group->lastTime, *buffer, picture.width,
                                                        picture.height, picture.camera, picture.format,
                                                        picture.colour);
        // The buffer goes back at once, so frames that are not sent do not drain the pool.
        if (!newer || buffer->empty()) {
            buffers_.Put(std::move(buffer));
            continue;
        }
        picture.time = group->lastTime;
        picture.data = std::move(buffer);
        // The group and the picture are captured by value, so the task does not depend on groups_
        // still listing the group; the strand serialises one camera's conversions.
        boost::asio::post(group->strand, [pool = &buffers_, picture, group]() mutable {
            try {
                ResizeAndSendToFF{picture, *group};
            } catch (...) {
                // The pool does not catch: a failed conversion only loses its frame.
            }
            // The buffer returns to the pool whether the conversion succeeded, failed or threw.
            pool->Put(std::move(picture.data));
        });
    }
}

void FramePump(FFRunner& runner) {
    // The stream source closes over the runner, so each regroup copies the runner's stream list
    // afresh.
    PumpState state([&runner] { return runner.CopyStreams(); }, runner.Helper(), runner.LiveFrames());
    while (!runner.Stopping()) {
        std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(1));
        state.Pass();
    }
}

}  // namespace ffmpeg
