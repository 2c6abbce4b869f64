#pragma once
// The live processor: hands its frames out paced by their frame times, so a camera plays at
// its own rate however often it is asked, and catches up when it falls behind.
#include "serverlink/decode/MPEG4SequenceProcessor.h"
#include "serverlink/decode/ZorTimeLine.h"

namespace processing {

class MPEG4TimedSequenceProcessor : public MPEG4SequenceProcessor {
public:
    MPEG4TimedSequenceProcessor(unsigned key, const ProcessorConfiguration& configuration,
                                utils::ThreadPool& pool, std::shared_ptr<MPEG4Decoder> decoder,
                                const timing::Clock& clock, PictureAllowance* allowance = nullptr);
    ~MPEG4TimedSequenceProcessor() override;

    // A frame only when its time has come on the timeline; a late one is taken and dropped.
    bool NextFrame(int forward, TZorFrame& out) override;
    // A restart drops everything queued and decoded and lets the next frame re-anchor.
    virtual bool PutData(const std::uint8_t* data, int length, bool restart, int forward);

private:
    ZorTimeLine timeline_;
    double frameTime_ = 0;
    std::uint8_t singleTime_ = 0;
    unsigned calls_ = 0;
};

}  // namespace processing
