#pragma once
// A camera of 12 JPEG frames a second into a live store, as the frame-poll thread fills it;
// it changes its picture every half second so that the encoders have motion to code.
#include "clients/frames/FrameStorage.h"
#include "serverlink/decode/ZorFrame.h"
#include "tests/support/JpegPictures.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace streamtest {

class LiveCamera {
public:
    LiveCamera(std::shared_ptr<zor_stuff::FrameStorage> store, int camera)
        : store_(std::move(store)), camera_(camera), thread_([this] { Run(); }) {}
    ~LiveCamera() {
        stop_ = true;
        thread_.join();
    }
    LiveCamera(const LiveCamera&) = delete;
    LiveCamera& operator=(const LiveCamera&) = delete;

private:
    void Run() {
        const std::vector<std::uint8_t> pictures[2] = {testsupport::MakeJpeg(352, 288, TJSAMP_420),
                                                       testsupport::FlatJpeg(352, 288, TJSAMP_420, 60)};
        const auto start = std::chrono::steady_clock::now();
        for (int n = 0; !stop_; ++n) {
            TZorFrame frame;
            frame.camera = camera_;
            frame.time = 46000.0 + n / 86400.0 / 12;
            frame.width = 352;
            frame.height = 288;
            frame.colour = TJSAMP_420;
            frame.format = kFormatJpeg;
            frame.data = pictures[(n / 6) % 2];
            store_->Put(frame, {IsFrameOfCamera, camera_});
            std::this_thread::sleep_until(start + (n + 1) * std::chrono::milliseconds(1000) / 12);  // the rate
        }
    }

    std::shared_ptr<zor_stuff::FrameStorage> store_;
    int camera_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The body of one complete HTTP reply; empty while it is not complete.
inline std::string ReplyBody(const std::string& reply) {
    const std::size_t head = reply.find("\r\n\r\n");
    const std::size_t field = reply.find("Content-Length: ");
    if (head == std::string::npos || field == std::string::npos || field > head) return "";
    const std::size_t length = std::strtoul(reply.c_str() + field + 16, nullptr, 10);
    if (reply.size() < head + 4 + length) return "";
    return reply.substr(head + 4, length);
}

// The name of the newest segment a playlist lists; empty when it lists none.
inline std::string LastSegment(const std::string& playlist) {
    const std::size_t ts = playlist.rfind(".ts");
    if (ts == std::string::npos) return "";
    const std::size_t begin = playlist.rfind('\n', ts);
    return playlist.substr(begin == std::string::npos ? 0 : begin + 1, ts + 3 - (begin == std::string::npos ? 0 : begin + 1));
}

}  // namespace streamtest
