#pragma once
// The web API on a real client listener on 127.0.0.1 (the shared client harness), with the
// fakes it needs beyond the harness: a stream runner that records and answers as told, a
// clock the test moves, a scriptable random source and a bridge that keeps the passwords it
// was asked about.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clients/frames/FrameStorage.h"
#include "clients/streaming/IStreamRunner.h"
#include "clients/web/ProxyWebClient.h"
#include "platform/RandomBytes.h"
#include "tests/support/ClientHarness.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/ManualClock.h"

namespace webtest {

struct RunnerCall {
    std::string kind;  // "request", "stop", "everywhere" or "closed"
    int clientId = 0;
    std::string sessionId;
    unsigned camera = 0;
    std::string what;
};

// Shared with the test: the web API owns (and at its end destroys) the runner itself.
struct RunnerScript {
    std::mutex mutex;
    std::vector<RunnerCall> calls;
    bool takeRequests = true;
    bool streamToStop = true;

    std::vector<RunnerCall> Calls() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
};

class FakeStreamRunner : public ffmpeg::IStreamRunner {
public:
    explicit FakeStreamRunner(std::shared_ptr<RunnerScript> script) : script_(std::move(script)) {}

    bool Request(int clientId, const std::string& sessionId, unsigned serverCamera, const std::string& what,
                 const HttpRequest&) override {
        std::lock_guard<std::mutex> lock(script_->mutex);
        script_->calls.push_back({"request", clientId, sessionId, serverCamera, what});
        return script_->takeRequests;
    }
    bool RemoveClientOfCamera(unsigned serverCamera, const std::string& sessionId) override {
        std::lock_guard<std::mutex> lock(script_->mutex);
        script_->calls.push_back({"stop", 0, sessionId, serverCamera, ""});
        return script_->streamToStop;
    }
    void RemoveClientEverywhere(const std::string& sessionId) override {
        std::lock_guard<std::mutex> lock(script_->mutex);
        script_->calls.push_back({"everywhere", 0, sessionId, 0, ""});
    }
    void ConnectionClosed(int clientId) override {
        std::lock_guard<std::mutex> lock(script_->mutex);
        script_->calls.push_back({"closed", clientId, "", 0, ""});
    }

private:
    std::shared_ptr<RunnerScript> script_;
};

// Gives the queued values first, then the kernel's.
struct ScriptedRandom {
    std::mutex mutex;
    std::deque<std::uint64_t> queued;

    std::uint64_t Next() {
        std::lock_guard<std::mutex> lock(mutex);
        if (queued.empty()) return platform::RandomUint64();
        const std::uint64_t value = queued.front();
        queued.pop_front();
        return value;
    }
};

class RecordingHelper : public testsupport::FakeZorHelper {
public:
    bool FillSessionRights(std::string password, meta::SessionInfo* session) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            passwords_.push_back(password);
        }
        return FakeZorHelper::FillSessionRights(password, session);
    }
    std::vector<std::string> Passwords() {
        std::lock_guard<std::mutex> lock(mutex_);
        return passwords_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> passwords_;
};

// One HTTP answer: the head up to the blank line and the Content-Length bytes after it;
// empty when nothing came before the wait ended.
std::string ReadReply(testsupport::LoopbackClient& client);
// The status code of an answer, 0 when there is none.
int StatusOf(const std::string& reply);
std::string BodyOf(const std::string& reply);
// The answer with the Date value replaced by "*".
std::string MaskDate(const std::string& reply);
std::string Get(const std::string& target);

// Width and height from a JPEG's header; {0, 0} when it is no JPEG.
std::pair<int, int> JpegSize(const std::string& jpeg);

class WebApiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Logs in with the password and returns the session id, empty when refused.
    std::string Login(testsupport::LoopbackClient& client, const std::string& password = "abc");
    // Sends one request and reads one answer.
    std::string Ask(testsupport::LoopbackClient& client, const std::string& request);
    void PutJpeg(int serverCamera, int width, int height);

    testsupport::ClientHarness harness;
    RecordingHelper helper;
    std::shared_ptr<zor_stuff::FrameStorage> frames = std::make_shared<zor_stuff::FrameStorage>();
    std::shared_ptr<RunnerScript> runner = std::make_shared<RunnerScript>();
    testsupport::ManualClock clock;
    ScriptedRandom random;
    std::unique_ptr<zor_stuff::ProxyWebClient> web;
};

}  // namespace webtest
