/*
 * Starts one ffserver or ffmpeg child from a command built in ChildCommands. The command is
 * checked before it is split and launched, and either the process id or a reason in startFailure_
 * is recorded. Destruction hands the stop to the stop pool, so the destroying thread does not wait
 * out the child's shutdown. HasEnded and the stop go through the job when there is one, and
 * straight to the platform otherwise.
 */
#include "clients/streaming/FFProcess.h"

#include "clients/streaming/ChildCommands.h"
#include "common/ThreadPool.h"
#include "platform/ChildProcess.h"
#include "platform/CommandLine.h"
#include "platform/Text.h"

namespace ffmpeg {

FFProcess::FFProcess(const ProcessSpec& spec, std::string ffmpegFolder, std::string workFolder, const StreamKey& key,
                     platform::ChildJob* job, utils::ThreadPool* stopPool)
    : kind_(spec.kind),
      port_(spec.port),
      ffserverPort_(spec.ffserverPort),
      ffmpegFolder_(std::move(ffmpegFolder)),
      key_(key),
      job_(job),
      stopPool_(stopPool),
      workFolder_(std::move(workFolder)) {
    // Any other kind launches nothing: processId_ stays 0 and startFailure_ stays empty.
    if (kind_ == kProcessFfmpeg || kind_ == kProcessFfserver) Start();
}

FFProcess::~FFProcess() {
    // The id and job are copied into locals, so the posted task never touches this object after it
    // is gone.
    const std::uint32_t pid = processId_;
    platform::ChildJob* job = job_;
    if (stopPool_) {
        stopPool_->Post([pid, job] { StopChildProcess(pid, job); });
    } else {
        StopChildProcess(pid, job);
    }
}

std::string FFProcess::MakeCommand() const {
    if (kind_ == kProcessFfserver) {
        // For ffserver the conf must be on disk before the command runs, so a failed write yields
        // no command at all.
        if (!WriteFfserverConf(key_, ffserverPort_, workFolder_)) return {};
        return BuildFfserverCommand(ffmpegFolder_, workFolder_);
    }
    if (kind_ != kProcessFfmpeg) return {};
    if (key_.format == kFormatHls) return BuildFfmpegHlsCommand(key_, port_, ffmpegFolder_, workFolder_);
    return BuildFfmpegFeedCommand(key_, port_, ffserverPort_, ffmpegFolder_);
}

void FFProcess::Start() {
    // Without a work folder the children would write at the file system root; a quote in a
    // path would end its quoted token and turn the rest into arguments of their own.
    if (workFolder_.empty()) {
        startFailure_ = "нет рабочего каталога";
        return;
    }
    if (workFolder_.find('"') != std::string::npos || ffmpegFolder_.find('"') != std::string::npos) {
        startFailure_ = "кавычка в пути к программе или рабочему каталогу";
        return;
    }
    const std::string command = MakeCommand();
    if (command.empty()) {
        startFailure_ = "не составлена команда запуска";
        return;
    }
    // The limit is measured in wide characters of the converted command, not in UTF-8 bytes.
    if (platform::Utf8ToWide(command).size() >= kCommandLimit) {
        startFailure_ = "слишком длинная команда запуска";
        return;
    }
    const std::vector<std::string> argv = platform::SplitCommandLine(command);
    // A pid of 0 or below means the launch failed; the message then names the program from argv,
    // or the whole command when splitting gave nothing.
    const int pid = job_ ? job_->Start(argv) : platform::StartChild(argv);
    if (pid > 0) {
        processId_ = static_cast<std::uint32_t>(pid);
        return;
    }
    startFailure_ = "не удалось запустить " + (argv.empty() ? command : argv.front());
}

bool FFProcess::HasEnded() const {
    // A child that was never started has id 0 and is not reported as ended here.
    if (processId_ == 0) return false;
    const int pid = static_cast<int>(processId_);
    return job_ ? job_->HasEnded(pid) : platform::ChildHasEnded(pid);
}

void StopChildProcess(std::uint32_t processId, platform::ChildJob* job) {
    if (processId == 0) return;
    platform::StopChild(static_cast<int>(processId), job);
}

std::unique_ptr<platform::ChildJob> CreateKillOnCloseJob() { return std::make_unique<platform::ChildJob>(); }

}  // namespace ffmpeg
