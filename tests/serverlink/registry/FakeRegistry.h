#pragma once
// A registry over the scripted module, without its worker thread and on a clock that the
// test sets.
#include "ScriptedZorModule.h"

#include "serverlink/registry/ZorLinker.h"
#include "tests/support/ManualClock.h"
#include "tests/support/WaitScale.h"
#include "tools/testserver/JpegEncoder.h"
#include "tools/testserver/TestPictures.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A JPEG of the test server's pictures (colour 4:2:0 or grey), and a block update of it
// that moves the picture's box by one step. Width and height are multiples of 8.
inline std::vector<std::uint8_t> TestJpeg(int width, int height, bool colour) {
    testserver::JpegEncoder encoder;
    return encoder.Encode(testserver::MakePicture(1, 0, 0, width, height, !colour), width, height, !colour);
}

inline std::vector<std::uint8_t> TestBlockUpdate(int width, int height, bool colour) {
    testserver::JpegEncoder encoder;
    return testserver::MakeBlockUpdate(testserver::MakePicture(1, 0, 0, width, height, !colour),
                                       testserver::MakePicture(1, 0, 1, width, height, !colour), width, height,
                                       !colour, encoder);
}

struct FakeRegistry {
    testsupport::ManualClock clock{45000.5};
    ScriptedZorModule* module = nullptr;  // owned by the registry
    std::unique_ptr<ZORLinker> linker;

    // The decoder library is looked for first in `decoderFolder`, then by the default search.
    explicit FakeRegistry(bool extended = true, const std::string& decoderFolder = VANTREL_PROGRAM_DIR "/") {
        auto owned = std::make_unique<ScriptedZorModule>();
        owned->extended = extended;
        module = owned.get();
        ZORLinker::Options options;
        options.startWorker = false;
        options.clock = &clock;
        options.decoderFolder = decoderFolder;
        linker = std::make_unique<ZORLinker>(std::move(owned), options);
    }

    // Plans a server, adds it with its port and returns its planned record.
    FakeServer& Add(FakeServer server, const std::string& host = "127.0.0.1") {
        const int port = server.port;
        FakeServer& planned = module->planned[port] = std::move(server);
        int count = 0;
        linker->AddServer(host, 0, port, 0, "secret", &count, false);
        return planned;
    }
};

// The registry's server lock held by another thread for as long as the test needs it: a
// ConnectAll whose first open (made under that lock) does not come back until the holder
// is destroyed. The registry needs a server that is not open yet.
class ServerLockHeld {
public:
    explicit ServerLockHeld(FakeRegistry& reg) : reg_(reg) {
        reg_.module->onCall = [this](const std::string& name) {
            if (name != "OpenServerEx" && name != "OpenServer") return;
            std::unique_lock<std::mutex> lock(m_);
            if (held_) return;
            held_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return released_; });
        };
        connecting_ = std::thread([this] { reg_.linker->ConnectAll(); });
        std::unique_lock<std::mutex> lock(m_);
        changed_.wait_for(lock, testsupport::Scaled(std::chrono::milliseconds(5000)), [this] { return held_; });
    }
    bool Held() {
        std::lock_guard<std::mutex> lock(m_);
        return held_;
    }
    ~ServerLockHeld() {
        {
            std::lock_guard<std::mutex> lock(m_);
            released_ = true;
        }
        changed_.notify_all();
        connecting_.join();
        reg_.module->onCall = nullptr;
    }
    ServerLockHeld(const ServerLockHeld&) = delete;
    ServerLockHeld& operator=(const ServerLockHeld&) = delete;

private:
    FakeRegistry& reg_;
    std::mutex m_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
    std::thread connecting_;
};
