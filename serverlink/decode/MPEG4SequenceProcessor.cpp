#include "serverlink/decode/MPEG4SequenceProcessor.h"

#include "common/ImageKit.h"
#include "common/ThreadPool.h"
#include "serverlink/decode/SequencePacket.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <cstdio>

namespace processing {
namespace {

// More sequences than this in the queue and the oldest decoded ones are dropped, at most
// this many at a time.
constexpr std::size_t kMostQueued = 81;
constexpr std::size_t kMostDroppedAtOnce = 27;
// A second frame taken tells a viewer from a request for one picture.
constexpr int kTakesOfAViewer = 2;

}  // namespace

ProcessorConfiguration ConfigurationForKey(unsigned key) {
    if ((key >> 24) == 0) return {0, 0, 3, 6};
    return {2, 8, 2, 2};
}

MPEG4SequenceProcessor::MPEG4SequenceProcessor(unsigned key,
                                               const ProcessorConfiguration& configuration,
                                               utils::ThreadPool& pool,
                                               std::shared_ptr<MPEG4Decoder> decoder,
                                               const timing::Clock& clock, PictureAllowance* allowance)
    : key_(key),
      configuration_(configuration),
      clock_(&clock),
      ring_(static_cast<std::size_t>(std::max(1, configuration[1] + configuration[3]))),
      allowance_(allowance),
      decoder_(std::move(decoder)),
      strand_(boost::asio::make_strand(pool.Context())) {
    std::snprintf(name_, sizeof(name_), "MP4SProc_%.4u", key);
}

bool PictureAllowance::TryTake() {
    int held = held_.load();
    while (held < most_) {
        if (held_.compare_exchange_weak(held, held + 1)) return true;
    }
    return false;
}

void PictureAllowance::GiveBack() { held_.fetch_sub(1); }

MPEG4SequenceProcessor::~MPEG4SequenceProcessor() {
    std::lock_guard<std::mutex> lock(ringMutex_);
    GiveBackLocked();
}

void MPEG4SequenceProcessor::GiveBackLocked() {
    if (holdsAllowance_) allowance_->GiveBack();
    holdsAllowance_ = false;
}

void MPEG4SequenceProcessor::DropUntakenPicture(double wallTime) {
    std::lock_guard<std::mutex> lock(ringMutex_);
    if (!holdsAllowance_ || heldSince_ >= wallTime) return;
    for (auto& frame : ring_) {
        if (!frame) continue;
        frame->width = frame->height = 0;
        std::vector<std::uint8_t>().swap(frame->data);
    }
    GiveBackLocked();
}

bool MPEG4SequenceProcessor::ProcessData(const std::uint8_t* data, int length, bool restart,
                                         int forward, double& frameTime,
                                         std::uint8_t& singleTime) {
    if (!data || length <= 0) return false;
    auto sequence = storage_.Get(static_cast<std::size_t>(length));
    if (!sequence) return false;
    if (!ParseSequencePacket(data, static_cast<unsigned>(length), *sequence, true)) {
        storage_.Put(std::move(sequence));
        return false;
    }
    const auto& times = sequence->times;
    singleTime = times.size() == 1 ? 1 : 0;
    frameTime = times[times.size() == 1 ? 0 : times.size() / 2];
    if (restart) {
        std::lock_guard<std::mutex> lock(ringMutex_);
        ++restartsPending_;
    }
    undecoded_.store(true);
    PostProcessSequence(std::move(sequence), restart, forward);
    return true;
}

bool MPEG4SequenceProcessor::NextFrame(int, TZorFrame& out) {
    const bool taken = Take(out);
    PostDecodingIfWaiting();
    return taken;
}

void MPEG4SequenceProcessor::PostDecodingIfWaiting() {
    // One decoding task waiting on the strand is enough: it decodes all the ring has room
    // for when it runs. Posting one per poll only kept the poller and the strand contending
    // for the strand's lock.
    if (!undecoded_.load() || decodingPosted_.exchange(true)) return;
    try {
        auto self = shared_from_this();
        boost::asio::post(strand_, [self, forward = Direction()] {
            // Cleared before the work, so that a poll during it queues the next task and the
            // strand goes straight on once the ring has room again.
            self->decodingPosted_.store(false);
            self->ProcessSequence(nullptr, false, forward);
        });
    } catch (...) {
        // Nothing was posted: the next poll must be free to post again.
        decodingPosted_.store(false);
        throw;
    }
}

bool MPEG4SequenceProcessor::SetOption(int option) {
    auto self = shared_from_this();
    boost::asio::post(strand_, [self, option] { self->option_ = static_cast<std::uint8_t>(option); });
    return true;
}

void MPEG4SequenceProcessor::LastDelivery(double& frameTime, double& wallTime) const {
    std::lock_guard<std::mutex> lock(ringMutex_);
    frameTime = lastDeliveredTime_;
    wallTime = lastDeliveryWallTime_;
}

int MPEG4SequenceProcessor::FramesAhead() const {
    std::lock_guard<std::mutex> lock(ringMutex_);
    return FramesAheadLocked();
}

int MPEG4SequenceProcessor::FramesAheadLocked() const {
    int ahead = 0;
    for (const auto& frame : ring_) {
        if (frame && frame->width != 0 && frame->time > lastDeliveredTime_) ++ahead;
    }
    return ahead;
}

int MPEG4SequenceProcessor::Direction() const {
    std::lock_guard<std::mutex> lock(ringMutex_);
    return direction_;
}

TZorFrame* MPEG4SequenceProcessor::EarliestUndeliveredLocked() const {
    if (restartsPending_ > 0) return nullptr;
    TZorFrame* best = nullptr;
    for (const auto& frame : ring_) {
        if (frame && frame->width != 0 && frame->time > lastDeliveredTime_ && (!best || frame->time < best->time)) {
            best = frame.get();
        }
    }
    return best;
}

bool MPEG4SequenceProcessor::NextRingTime(double& time) const {
    std::lock_guard<std::mutex> lock(ringMutex_);
    const TZorFrame* next = EarliestUndeliveredLocked();
    if (!next) {
        wanted_.store(true);
        return false;
    }
    time = next->time;
    return true;
}

bool MPEG4SequenceProcessor::Take(TZorFrame& out) {
    std::lock_guard<std::mutex> lock(ringMutex_);
    TZorFrame* best = EarliestUndeliveredLocked();
    if (!best) {
        wanted_.store(true);
        return false;
    }
    CopyFrameFields(out, *best);
    // A delivered frame is never handed out again, so its bytes (a whole picture) move to the
    // caller rather than being copied, and the caller's old buffer is what the decoder fills
    // next in the slot, now free.
    out.data.swap(best->data);
    best->width = best->height = 0;
    lastDeliveredTime_ = best->time;
    lastDeliveryWallTime_ = clock_->UtcNow();
    if (!Watched()) {
        // The caller's old buffer is not kept for a next picture that may never come, and
        // the polls that found none before have their picture now.
        std::vector<std::uint8_t>().swap(best->data);
        takes_.fetch_add(1);
        wanted_.store(false);
        GiveBackLocked();
    }
    return true;
}

bool MPEG4SequenceProcessor::Watched() const { return !allowance_ || takes_.load() >= kTakesOfAViewer; }

void MPEG4SequenceProcessor::PostProcessSequence(std::shared_ptr<Sequence> sequence, bool restart,
                                                 int forward) {
    auto self = shared_from_this();
    boost::asio::post(strand_, [self, sequence = std::move(sequence), restart, forward] {
        self->ProcessSequence(sequence, restart, forward);
    });
}

void MPEG4SequenceProcessor::ProcessSequence(const std::shared_ptr<Sequence>& sequence,
                                             bool restart, int forward) {
    // The pool does not catch: a failed allocation ends this task, the next one goes on.
    try {
        Enqueue(sequence, restart, forward);
        DecodeSome();
        undecoded_.store(FindNext() != nullptr);
    } catch (...) {
        undecoded_.store(true);
    }
}

void MPEG4SequenceProcessor::DecodeSome() {
    Sequence* next = FindNext();
    if (!next) return;
    int ahead = 0;
    {
        std::lock_guard<std::mutex> lock(ringMutex_);
        ahead = FramesAheadLocked();
    }
    const bool watched = Watched();
    if (watched ? ahead > configuration_[2] : ahead > 0 || !wanted_.exchange(false)) return;
    const int count = std::min({static_cast<int>(ring_.size()) - ahead, watched ? configuration_[3] : 1,
                                next->FrameCount() - next->decodedCount});
    if (count <= 0) return;
    if (!watched && !TakeAllowance()) {
        wanted_.store(true);  // asked again once the allowance has room
        return;
    }
    // A camera asked for one picture goes no further: the decoder of a first picture goes
    // (whether or not the picture is taken meanwhile). A second picture keeps the decoder,
    // as a viewer asks for it.
    const bool first = takes_.load() == 0;
    Decode(*next, count);
    if (watched) return;
    if (first) ParkDecoder(*next);
    std::lock_guard<std::mutex> lock(ringMutex_);
    if (FramesAheadLocked() == 0) GiveBackLocked();
}

bool MPEG4SequenceProcessor::TakeAllowance() {
    std::lock_guard<std::mutex> lock(ringMutex_);
    if (holdsAllowance_) return true;
    if (!allowance_->TryTake()) return false;
    holdsAllowance_ = true;
    heldSince_ = clock_->UtcNow();
    return true;
}

void MPEG4SequenceProcessor::ParkDecoder(Sequence& sequence) {
    decoder_->Close();
    currentKind_ = 0;
    sequence.fed = 0;
    parked_ = true;
    std::vector<std::uint8_t>().swap(scratchPicture_);
}

void MPEG4SequenceProcessor::Enqueue(std::shared_ptr<Sequence> sequence, bool restart,
                                     int forward) {
    if (restart) {
        {
            std::lock_guard<std::mutex> lock(ringMutex_);
            for (auto& frame : ring_) {
                if (frame) frame->width = frame->height = 0;
            }
            GiveBackLocked();
            if (restartsPending_ > 0) --restartsPending_;
        }
        for (auto& queued : queue_) storage_.Put(std::move(queued));
        queue_.clear();
        position_ = 0;
    }
    if (!sequence) return;
    const double first = sequence->times.front();
    for (const auto& queued : queue_) {
        if (queued->times.front() == first) {
            storage_.Put(std::move(sequence));
            return;
        }
    }
    if (queue_.empty()) {
        std::lock_guard<std::mutex> lock(ringMutex_);
        direction_ = forward;
        lastDeliveredTime_ = 0;
    }
    std::size_t at = queue_.size();
    while (at > 0 && !(queue_[at - 1]->times.front() < first)) --at;
    queue_.insert(queue_.begin() + static_cast<std::ptrdiff_t>(at), std::move(sequence));
    if (at < position_) ++position_;
    Trim();
}

void MPEG4SequenceProcessor::Trim() {
    if (queue_.size() <= kMostQueued) return;
    std::size_t drop = std::min(position_, kMostDroppedAtOnce);
    // A sequence that is never used up (its data is refused, or no decoder can be made)
    // would otherwise hold the head of the queue until the storage runs dry, and the camera
    // would refuse packets for good.
    if (drop == 0 && queue_.size() >= static_cast<std::size_t>(kLiveSequenceLimit)) drop = 1;
    for (std::size_t i = 0; i < drop; ++i) storage_.Put(std::move(queue_[i]));
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(drop));
    position_ = position_ > drop ? position_ - drop : 0;
}

Sequence* MPEG4SequenceProcessor::FindNext() {
    for (std::size_t i = position_; i < queue_.size(); ++i) {
        if (queue_[i]->decodedCount < queue_[i]->FrameCount()) {
            position_ = i;
            return queue_[i].get();
        }
    }
    position_ = queue_.empty() ? 0 : queue_.size() - 1;
    return nullptr;
}

void MPEG4SequenceProcessor::Decode(Sequence& sequence, int count) {
    if (sequence.startCodeKind != currentKind_) {
        decoder_->Open(sequence.startCodeKind);
        currentKind_ = sequence.startCodeKind;
    }
    if (!decoder_->Handle()) return;
    if (!sequence.fed && !Refeed(sequence)) return;
    const int direction = Direction();
    for (int k = 0; k < count; ++k) {
        int width = 0, height = 0, format = 0;
        if (decoder_->GetFrameInfo(width, height, format) != 0) {
            sequence.decodedCount = sequence.timeIndex = sequence.FrameCount();
            break;
        }
        const bool colour = format != kMerovaxFormatGrey;
        const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        scratch_.width = width;
        scratch_.height = height;
        scratch_.colour = colour ? 1 : 0;
        scratch_.format = kFormatBgr;
        scratch_.time = sequence.TimeAtIndex();
        scratch_.complete = direction;
        // The picture goes into the scratch picture and is converted straight into the
        // scratch frame, whose buffer comes back from the ring at the BGR size: steady
        // decoding neither allocates nor clears a buffer.
        scratchPicture_.resize(pixels * (colour ? 2 : 1));
        const int got = decoder_->GetFrame(scratchPicture_.data(), static_cast<int>(scratchPicture_.size()));
        if (got == 0) ++sequence.timeIndex;
        ++sequence.decodedCount;
        if (got != 0) break;  // nothing was filled, so nothing goes into the ring
        scratch_.data.resize(pixels * 3);
        if (colour) {
            YuyvToBgr(scratchPicture_.data(), scratch_.data.data(), width, height);
        } else {
            GrayToBgr(scratchPicture_.data(), scratch_.data.data(), width, height);
        }
        PutIntoRing();
    }
}

bool MPEG4SequenceProcessor::Refeed(Sequence& sequence) {
    // A fresh decoder after a parked one is given the queued data it had been given before,
    // so that the frames to come find the pictures they refer to; what it gave already is
    // decoded again and passed over.
    if (parked_) {
        parked_ = false;
        for (std::size_t i = 0; i < queue_.size() && queue_[i].get() != &sequence; ++i) {
            if (Feed(*queue_[i])) PassOver(queue_[i]->decodedCount);
        }
    }
    if (!Feed(sequence)) return false;
    sequence.fed = 1;
    if (PassOver(sequence.decodedCount)) return true;
    sequence.decodedCount = sequence.timeIndex = sequence.FrameCount();
    return false;
}

bool MPEG4SequenceProcessor::Feed(const Sequence& sequence) {
    return decoder_->SetBytes(sequence.Bytes(), static_cast<int>(sequence.ByteCount()), sequence.decoderFlag != 0,
                              sequence.hasTimeTable != 0) == 0;
}

bool MPEG4SequenceProcessor::PassOver(int count) {
    for (int k = 0; k < count; ++k) {
        int width = 0, height = 0, format = 0;
        if (decoder_->GetFrameInfo(width, height, format) != 0) return false;
        scratchPicture_.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                               (format != kMerovaxFormatGrey ? 2 : 1));
        decoder_->GetFrame(scratchPicture_.data(), static_cast<int>(scratchPicture_.size()));
    }
    return true;
}

void MPEG4SequenceProcessor::PutIntoRing() {
    std::lock_guard<std::mutex> lock(ringMutex_);
    std::size_t slot = ring_.size();
    for (std::size_t i = 0; i < ring_.size(); ++i) {
        if (!ring_[i] || ring_[i]->width == 0) {
            slot = i;
            break;
        }
    }
    if (slot == ring_.size()) {
        slot = 0;
        for (std::size_t i = 1; i < ring_.size(); ++i) {
            if (ring_[i]->time < ring_[slot]->time) slot = i;
        }
    }
    if (!ring_[slot]) ring_[slot] = std::make_shared<TZorFrame>();
    std::swap(*ring_[slot], scratch_);
}

}  // namespace processing
