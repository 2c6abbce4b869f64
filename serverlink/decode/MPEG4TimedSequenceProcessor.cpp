#include "serverlink/decode/MPEG4TimedSequenceProcessor.h"

namespace processing {
namespace {

constexpr double kMillisecond = 1.0 / 86400000.0;
// A frame is due when it lies at most this far ahead of the timeline.
constexpr double kDueWithinMs = 36;
// Further ahead than this and the timeline is moved up to the frame.
constexpr double kJumpAheadMs = 1000;
constexpr double kLeadAfterJumpMs = 900;
constexpr double kLeadAfterJumpSingleMs = 200;
// This many late frames in a row and the timeline lets go of its anchor.
constexpr int kLateBeforeUnanchor = -99;

}  // namespace

MPEG4TimedSequenceProcessor::MPEG4TimedSequenceProcessor(
    unsigned key, const ProcessorConfiguration& configuration, utils::ThreadPool& pool,
    std::shared_ptr<MPEG4Decoder> decoder, const timing::Clock& clock, PictureAllowance* allowance)
    : MPEG4SequenceProcessor(key, configuration, pool, std::move(decoder), clock, allowance),
      timeline_(clock) {}

MPEG4TimedSequenceProcessor::~MPEG4TimedSequenceProcessor() = default;

bool MPEG4TimedSequenceProcessor::PutData(const std::uint8_t* data, int length, bool restart,
                                          int forward) {
    if (restart) {
        timeline_.Unanchor();
        frameTime_ = 0;
    }
    return ProcessData(data, length, restart, forward, frameTime_, singleTime_);
}

bool MPEG4TimedSequenceProcessor::NextFrame(int, TZorFrame& out) {
    ++calls_;
    bool late = false;
    if (!timeline_.Unanchored()) {
        double next = 0;
        if (!NextRingTime(next)) {
            PostDecodingIfWaiting();
            return false;
        }
        const double diff = (next - timeline_.Position(true)) / kMillisecond;
        int& counter = timeline_.LateEarlyCounter();
        if (diff < 0) {
            counter = counter < 0 ? counter - 1 : -1;
        } else {
            counter = counter > 0 ? counter + 1 : 1;
        }
        if (diff > kJumpAheadMs) {
            const double lead = singleTime_ ? kLeadAfterJumpSingleMs : kLeadAfterJumpMs;
            timeline_.Start(next - lead * kMillisecond);
            counter = 0;
        } else if (counter < kLateBeforeUnanchor) {
            timeline_.Unanchor();
            counter = 0;
        }
        if (diff > kDueWithinMs) return false;
        late = diff < 0;
    }
    const bool taken = Take(out);
    PostDecodingIfWaiting();
    if (late) return false;
    if (taken && timeline_.Unanchored()) timeline_.Start(out.time);
    return taken;
}

}  // namespace processing
