#pragma once
// A registry over the scripted module, without its worker thread and on a clock that the
// test sets.
#include "ScriptedZorModule.h"

#include "serverlink/registry/ZorLinker.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TestPaths.h"
#include "tests/support/WaitScale.h"
#include "tools/testserver/JpegEncoder.h"
#include "tools/testserver/TestPictures.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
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
    explicit FakeRegistry(bool extended = true, const std::string& decoderFolder = testsupport::ProgramFolder() + "/") {
        auto owned = std::make_unique<ScriptedZorModule>();
        owned->extended = extended;
        module = owned.get();
        ZORLinker::Options options;
        options.startWorker = false;
        options.clock = &clock;
        options.decoderFolder = decoderFolder;
        // The scripted servers answer at once: each call takes in every reply, however
        // loaded the machine.
        options.liveGrace = std::chrono::minutes(10);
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

// The first call of any of the named module operations does not come back until Release:
// a server that is slow to answer it, as the registry sees it. The hook goes when this does,
// which must be after every thread that calls the module has ended; or, made before the
// registry that owns the module (`modulePassesFirst`), it goes with the module.
class HeldModuleCall {
public:
    HeldModuleCall(ScriptedZorModule& module, std::set<std::string> names, bool modulePassesFirst = false)
        : module_(module), modulePassesFirst_(modulePassesFirst) {
        module_.onCall = [this, names = std::move(names)](const std::string& name) {
            if (names.count(name) == 0) return;
            std::unique_lock<std::mutex> lock(m_);
            if (inside_) return;
            inside_ = true;
            changed_.notify_all();
            changed_.wait_for(lock, testsupport::Scaled(std::chrono::milliseconds(10000)), [this] { return released_; });
        };
    }
    ~HeldModuleCall() {
        Release();
        if (!modulePassesFirst_) module_.onCall = nullptr;
    }
    HeldModuleCall(const HeldModuleCall&) = delete;
    HeldModuleCall& operator=(const HeldModuleCall&) = delete;

    // Whether the call came, within a bound.
    bool WaitUntilInside() {
        std::unique_lock<std::mutex> lock(m_);
        return changed_.wait_for(lock, testsupport::Scaled(std::chrono::milliseconds(5000)), [this] { return inside_; });
    }
    void Release() {
        {
            std::lock_guard<std::mutex> lock(m_);
            released_ = true;
        }
        changed_.notify_all();
    }

private:
    ScriptedZorModule& module_;
    const bool modulePassesFirst_;
    std::mutex m_;
    std::condition_variable changed_;
    bool inside_ = false;
    bool released_ = false;
};

// The registry's server lock held by another thread for as long as the test needs it: a
// ConnectAll whose first open (made under that lock) does not come back until the holder
// is destroyed. The registry needs a server that is not open yet.
class ServerLockHeld {
public:
    explicit ServerLockHeld(FakeRegistry& reg)
        : open_(*reg.module, {"OpenServerEx", "OpenServer"}), connecting_([&reg] { reg.linker->ConnectAll(); }) {
        held_ = open_.WaitUntilInside();
    }
    ~ServerLockHeld() {
        open_.Release();
        connecting_.join();
    }
    ServerLockHeld(const ServerLockHeld&) = delete;
    ServerLockHeld& operator=(const ServerLockHeld&) = delete;

    bool Held() const { return held_; }

private:
    HeldModuleCall open_;
    std::thread connecting_;
    bool held_ = false;
};
