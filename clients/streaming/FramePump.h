#pragma once
// Feeds the streams' ffmpeg children with pictures: about once a second it groups the
// streams by camera and renews the interest in those cameras; every millisecond it takes
// each grouped camera's newest frame and has it converted once to 640x480 YUYV and sent to
// every stream of the camera.
#include "clients/frames/FrameStorage.h"
#include "clients/interfaces/InterfaceZorHelper.h"
#include "clients/streaming/FFStream.h"
#include "common/BufferPool.h"
#include "common/JpegDecompressor.h"
#include "common/ThreadPool.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace ffmpeg {

class FFRunner;

constexpr int kPumpWidth = 640;
constexpr int kPumpHeight = 480;
constexpr std::uint32_t kPumpFrameBytes = kPumpWidth * kPumpHeight * 2;
constexpr int kPassesPerRegroup = 1000;
constexpr int kPumpBuffers = 30;
constexpr unsigned kConversionThreads = 2;

// The streams of one camera.
struct RequestHelperStruct {
    RequestHelperStruct(int camera, boost::asio::io_context& conversions, double lastTime)
        : camera(camera), lastTime(lastTime), strand(conversions.get_executor()) {}

    int camera;
    std::vector<std::shared_ptr<FFStream>> streams;
    double lastTime;  // of the last frame taken; 0 for a camera not grouped before
    boost::asio::strand<boost::asio::io_context::executor_type> strand;
};

// The picture of one conversion.
struct AnotherHelpfulHelperStruct {
    int width = 0;
    int height = 0;
    double time = 0;
    int camera = 0;
    int format = 0;
    int colour = 0;
    BufferPool::Buffer data;
};

// Converts the picture in place and sends it to every stream of the group; a picture that
// cannot be converted is dropped.
class ResizeAndSendToFF {
public:
    struct TLSStruct {
        JpegDecompressor decompressor;
        std::vector<std::uint8_t> conversion;
        std::vector<std::uint8_t> resizeSpec;
        std::vector<std::uint8_t> resizeWork;
    };

    ResizeAndSendToFF(AnotherHelpfulHelperStruct& picture, const RequestHelperStruct& group);

    // Turns the picture into 640x480 YUYV in place; false when it is dropped.
    static bool Convert(AnotherHelpfulHelperStruct& picture, TLSStruct& state);

private:
    static TLSStruct& ThreadState();
};

// The pump's state from one pass to the next; FramePump runs its passes every millisecond.
class PumpState {
public:
    using StreamSource = std::function<std::vector<std::shared_ptr<FFStream>>()>;

    PumpState(StreamSource streams, interfaces::InterfaceZorHelper* helper,
              std::shared_ptr<zor_stuff::FrameStorage> liveFrames);
    // Stops the conversions: a running one is finished, queued ones are dropped.
    ~PumpState();
    PumpState(const PumpState&) = delete;
    PumpState& operator=(const PumpState&) = delete;

    void Pass();
    void Regroup();
    const std::vector<std::shared_ptr<RequestHelperStruct>>& Groups() const { return groups_; }
    utils::ThreadPool& Conversions() { return conversions_; }

private:
    StreamSource streams_;
    interfaces::InterfaceZorHelper* helper_;
    std::shared_ptr<zor_stuff::FrameStorage> liveFrames_;
    utils::ThreadPool conversions_{kConversionThreads};
    BufferPool buffers_{kPumpBuffers};
    std::vector<std::shared_ptr<RequestHelperStruct>> groups_;
    int passes_ = 0;
};

// The body of the runner's pump thread; returns once the runner's stop flag is set.
void FramePump(FFRunner& runner);

}  // namespace ffmpeg
