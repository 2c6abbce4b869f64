#pragma once
// Decodes the coded video of one camera stream: queues its sequences in time order,
// decodes them a few frames ahead of delivery on a strand of the decode pool into a
// small ring of BGR24 frames, and hands the frames out in time order.
#include "common/Clock.h"
#include "serverlink/decode/MPEG4Decoder.h"
#include "serverlink/decode/Sequence.h"
#include "serverlink/decode/SequenceReusableStorage.h"
#include "serverlink/decode/ZorFrame.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace utils {
class ThreadPool;
}

namespace processing {

// Most frames behind the last delivered one for backward play, backward batch, most
// frames ahead for forward play, forward batch.
using ProcessorConfiguration = std::array<int, 4>;
ProcessorConfiguration ConfigurationForKey(unsigned key);

constexpr int kLiveSequenceLimit = 160;

// Pictures decoded for cameras that nobody watches yet and not taken yet, shared by the
// processors of one storage: however many cameras are asked at once, only so many such
// pictures exist at a time; the others are decoded as these are taken.
class PictureAllowance {
public:
    explicit PictureAllowance(int most) : most_(most) {}
    bool TryTake();
    void GiveBack();
    int Held() const { return held_.load(); }

private:
    const int most_;
    std::atomic<int> held_{0};
};

class MPEG4SequenceProcessor : public std::enable_shared_from_this<MPEG4SequenceProcessor> {
public:
    // With an `allowance` (which outlives the processor), pictures decoded before anybody
    // watches the camera count against it; without one, decoding runs ahead from the start.
    MPEG4SequenceProcessor(unsigned key, const ProcessorConfiguration& configuration,
                           utils::ThreadPool& pool, std::shared_ptr<MPEG4Decoder> decoder,
                           const timing::Clock& clock, PictureAllowance* allowance = nullptr);
    virtual ~MPEG4SequenceProcessor();
    MPEG4SequenceProcessor(const MPEG4SequenceProcessor&) = delete;
    MPEG4SequenceProcessor& operator=(const MPEG4SequenceProcessor&) = delete;

    // Parses a sequence packet (copied) and queues it for decoding. Reports the frame time
    // of the packet: its only time (single 1) or the middle one (single 0).
    virtual bool ProcessData(const std::uint8_t* data, int length, bool restart, int forward,
                             double& frameTime, std::uint8_t& singleTime);
    // The next decoded frame in time order, unpaced.
    virtual bool NextFrame(int forward, TZorFrame& out);
    virtual bool SetOption(int option);

    unsigned Key() const { return key_; }
    const char* Name() const { return name_; }
    // A picture decoded for nobody, not taken since before `wallTime` (UTC OLE date), goes.
    void DropUntakenPicture(double wallTime);
    // Time of the last delivered frame and the UTC wall time of its delivery.
    void LastDelivery(double& frameTime, double& wallTime) const;
    // Decoded frames not yet delivered.
    int FramesAhead() const;

protected:
    // Hands out the earliest undelivered frame (its bytes move to `out`) and records its delivery.
    bool Take(TZorFrame& out);
    // Time of the earliest undelivered frame.
    bool NextRingTime(double& time) const;
    int Direction() const;
    // A decoding task for the strand, unless nothing waits to be decoded.
    void PostDecodingIfWaiting();

private:
    void PostProcessSequence(std::shared_ptr<Sequence> sequence, bool restart, int forward);
    void ProcessSequence(const std::shared_ptr<Sequence>& sequence, bool restart, int forward);
    void Enqueue(std::shared_ptr<Sequence> sequence, bool restart, int forward);
    // Decodes the next frames of the queue, as many as the ring has room for.
    void DecodeSome();
    void Trim();
    Sequence* FindNext();
    void Decode(Sequence& sequence, int count);
    // Feeds the sequence to the handle; after a parked decoder, the queued sequences before it
    // first, and passes over the frames they gave already.
    bool Refeed(Sequence& sequence);
    bool Feed(const Sequence& sequence);
    // Decodes and drops `count` frames; false when the handle has fewer.
    bool PassOver(int count);
    // Lets the decoder and the scratch picture go; the sequence is fed again when decoding
    // goes on.
    void ParkDecoder(Sequence& sequence);
    bool Watched() const;
    // Counts the picture about to be decoded for nobody against the allowance; false when
    // it has no room.
    bool TakeAllowance();
    void PutIntoRing();
    int FramesAheadLocked() const;
    // The earliest frame not yet delivered, none while a restart has yet to clear the ring.
    TZorFrame* EarliestUndeliveredLocked() const;
    void GiveBackLocked();

    const unsigned key_;
    char name_[32];
    const ProcessorConfiguration configuration_;
    const timing::Clock* clock_;

    // Strand state.
    std::vector<std::shared_ptr<Sequence>> queue_;
    std::size_t position_ = 0;
    int currentKind_ = 0;
    TZorFrame scratch_;
    std::vector<std::uint8_t> scratchPicture_;  // YUYV or grey, as the decoder gives it
    std::uint8_t option_ = 0;
    // The decoder went after a first picture: a fresh one needs the data given before.
    bool parked_ = false;

    // Shared between the decoding task and the callers of NextFrame.
    mutable std::mutex ringMutex_;
    std::vector<std::shared_ptr<TZorFrame>> ring_;
    double lastDeliveredTime_ = 0;
    double lastDeliveryWallTime_ = 0;
    int direction_ = 1;
    // Restarts handed to the strand that have not cleared the ring yet: until they have, its
    // frames belong to the stream being replaced and nobody may take them.
    int restartsPending_ = 0;
    PictureAllowance* const allowance_;
    // Whether the ring holds a picture counted against the allowance, and since when.
    bool holdsAllowance_ = false;
    double heldSince_ = 0;
    // Whether a queued sequence still has frames to decode (or a sequence is on its way to
    // the strand), so that polls post a decoding task only when there is work for it.
    std::atomic<bool> undecoded_{false};
    // Whether a decoding task of a poll waits on the strand.
    std::atomic<bool> decodingPosted_{false};
    // Frames taken, counted up to kTakesOfAViewer. Below that the camera may have been asked
    // only for a picture (every camera of a server that connects is, all at once): one
    // picture is decoded at a time, and before the first take the decoder goes once it is
    // in the ring, so such a camera costs one picture rather than a decoder and a ring.
    std::atomic<int> takes_{0};
    // Below that, the next picture is decoded only once a poll has found none: a camera
    // whose one picture was taken decodes nothing more.
    mutable std::atomic<bool> wanted_{true};

    std::shared_ptr<MPEG4Decoder> decoder_;
    boost::asio::strand<boost::asio::io_context::executor_type> strand_;
    helpers::SequenceReusableStorage storage_{kLiveSequenceLimit};
};

}  // namespace processing
