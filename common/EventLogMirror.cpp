#include "common/EventLogMirror.h"

#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

// How soon the writer sees a stop while the descriptor takes nothing.
constexpr std::chrono::milliseconds kWaitStep{50};

}  // namespace

EventLogMirror::EventLogMirror(int fd) : writer_(fd), thread_([this] { Run(); }) { MirrorEventLog(this); }

EventLogMirror::~EventLogMirror() { Stop(); }

void EventLogMirror::TakeLine(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || broken_) return;
    if (heldBytes_ + line.size() > kMaxHeldBytes) {
        ++dropped_;
        return;
    }
    // In its place: the lines held before the gap went out first, the later ones follow.
    if (dropped_ > 0) HoldDropNote();
    heldBytes_ += line.size();
    held_.push_back(std::move(line));
    wake_.notify_one();
}

void EventLogMirror::Stop(std::chrono::milliseconds flushWithin) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
    }
    // Outside our lock: the log takes its own lock first, then ours.
    MirrorEventLog(nullptr);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        giveUpAt_ = Clock::now() + flushWithin;
        wake_.notify_one();
    }
    thread_.join();
}

void EventLogMirror::HoldDropNote() {
    std::string note = "vantrel: " + LogTimePrefix(std::chrono::system_clock::now()) + std::to_string(dropped_) +
                       (dropped_ == 1 ? " event-log line was" : " event-log lines were") +
                       " not written: standard error did not take them\n";
    dropped_ = 0;
    heldBytes_ += note.size();
    held_.push_back(std::move(note));
}

void EventLogMirror::Run() {
    std::string piece;
    std::size_t written = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (written == piece.size()) {
            piece.clear();
            written = 0;
            if (held_.empty() && dropped_ > 0) HoldDropNote();
            // Whole lines, as many as a piece holds, so that a pipe takes each line whole.
            while (!held_.empty() &&
                   (piece.empty() || piece.size() + held_.front().size() <= platform::NonBlockingWriter::kMaxPiece)) {
                heldBytes_ -= held_.front().size();
                piece += held_.front();
                held_.pop_front();
            }
        }
        if (piece.empty()) {
            if (stopping_) return;
            wake_.wait(lock);
            continue;
        }
        if (stopping_ && Clock::now() >= giveUpAt_) return;
        lock.unlock();
        const long count = writer_.WriteSome(piece.data() + written, piece.size() - written, kWaitStep);
        lock.lock();
        if (count < 0) {
            // Nobody can read it any more: nothing is held from now on.
            broken_ = true;
            held_.clear();
            heldBytes_ = 0;
            dropped_ = 0;
            return;
        }
        written += static_cast<std::size_t>(count);
    }
}
