#pragma once
// One child of a live stream (an ffmpeg or the stream's ffserver): started when made, asked
// to end on the stop pool when destroyed. A child that could not be started counts as one
// that died at once: its stream could never serve, and its viewers would wait for ever.
#include "clients/streaming/ProcessSpec.h"
#include "clients/streaming/StreamKey.h"

#include <cstdint>
#include <memory>
#include <string>

namespace platform {
class ChildJob;
}
namespace utils {
class ThreadPool;
}

namespace ffmpeg {

// Command lines of this many characters or more start nothing.
constexpr std::size_t kCommandLimit = 1024;

class FFProcess {
public:
    // Made on the runner's task pool, whose thread outlives the child (the child's death
    // signal follows that thread). `job` may be null: the child then runs outside any job.
    FFProcess(const ProcessSpec& spec, std::string ffmpegFolder, std::string workFolder, const StreamKey& key,
              platform::ChildJob* job, utils::ThreadPool* stopPool);
    // Posts the stop to the stop pool, whether or not a child was started.
    ~FFProcess();
    FFProcess(const FFProcess&) = delete;
    FFProcess& operator=(const FFProcess&) = delete;

    void Start();
    std::uint32_t ProcessId() const { return processId_; }
    // A started child that has ended by itself; it stays unreaped until its stop.
    bool HasEnded() const;
    // Why the child could not be started; empty when it was, or when it was never to be.
    const std::string& StartFailure() const { return startFailure_; }
    const std::string& WorkFolder() const { return workFolder_; }

private:
    std::string MakeCommand() const;

    std::uint32_t processId_ = 0;
    int kind_;
    int port_;
    int ffserverPort_;
    std::string ffmpegFolder_;
    StreamKey key_;
    platform::ChildJob* job_;
    utils::ThreadPool* stopPool_;
    std::string workFolder_;
    std::string startFailure_;
};

// Asks the child to end (SIGTERM, up to 5 s, twice), kills it last and reaps it; process
// id 0 does nothing.
void StopChildProcess(std::uint32_t processId, platform::ChildJob* job);

// The per-runner job: closing it kills and reaps every child still in it.
std::unique_ptr<platform::ChildJob> CreateKillOnCloseJob();

}  // namespace ffmpeg
