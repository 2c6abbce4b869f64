#pragma once
// The registry's coded-video decoding: one paced processor per live camera stream on a
// shared decode pool, and one decoder per archive reader, decoded at once.
#include "common/Clock.h"
#include "serverlink/decode/MPEG4Decoder.h"
#include "serverlink/decode/MPEG4TimedSequenceProcessor.h"
#include "serverlink/decode/MerovaxBinding.h"
#include "serverlink/decode/Sequence.h"
#include "serverlink/decode/SequenceReusableStorage.h"
#include "serverlink/decode/ZorFrame.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace utils {
class ThreadPool;
}

namespace processing {

class MPEG4FrameStorage {
public:
    // Pictures of cameras that nobody watches yet, held at once: every camera of the servers
    // that connect is asked at the same moment, and each such picture is a whole decoded one.
    static constexpr int kMostFirstPictures = 32;

    // Loads the decoder library from this program's folder.
    MPEG4FrameStorage();
    MPEG4FrameStorage(std::unique_ptr<MerovaxBinding> binding, const timing::Clock& clock);
    ~MPEG4FrameStorage();
    MPEG4FrameStorage(const MPEG4FrameStorage&) = delete;
    MPEG4FrameStorage& operator=(const MPEG4FrameStorage&) = delete;

    // Live video; refused without a usable decoder library.
    bool PutLiveData(unsigned key, const std::uint8_t* data, int length, bool restart);
    // The next due frame of the key's processor, else of key | 0x10000 (BGR24).
    bool GetLiveFrame(unsigned key, TZorFrame& out);

    // Archive video, under the registry's server lock: the packet is decoded at once by the
    // key's own decoder, opened anew; TakeArchiveFrame then reads a decoded picture (YUYV
    // or grey) with its time from the packet's time table.
    bool DecodeArchiveData(int key, const std::uint8_t* data, int length);
    bool TakeArchiveFrame(int key, TZorFrame& out);
    void DropArchiveDecoder(int key);
    void DropAllArchiveDecoders();

    // The registry worker's upkeep: processors that delivered frames but none since
    // `threshold` (UTC OLE date) go, and so do pictures decoded for nobody and not taken
    // since then; ClearLiveProcessors removes all.
    void PurgeIdleProcessors(double threshold);
    void ClearLiveProcessors();

    const MerovaxBinding& Binding() const { return *binding_; }
    std::size_t LiveProcessorCount() const;
    std::size_t ArchiveDecoderCount() const { return archive_.size(); }

private:
    struct ArchiveEntry {
        int key;
        double lastUse;
        std::shared_ptr<MPEG4Decoder> decoder;
        std::shared_ptr<Sequence> sequence;
    };
    using LiveEntry = std::pair<unsigned, std::shared_ptr<MPEG4TimedSequenceProcessor>>;

    MPEG4TimedSequenceProcessor* FindLive(unsigned key);
    ArchiveEntry* FindArchive(int key);
    void PurgeIdleArchiveDecoders(double now);
    void FeedArchiveDecoder(ArchiveEntry& entry);

    const timing::Clock* clock_;
    // Declared first so that it goes last, after every sequence has come back.
    helpers::SequenceReusableStorage sequences_;
    // Before the pool and the live list, whose processors count against it.
    PictureAllowance firstPictures_;
    std::unique_ptr<MerovaxBinding> binding_;
    std::unique_ptr<utils::ThreadPool> pool_;
    mutable std::mutex mutex_;
    std::vector<LiveEntry> live_;
    double lastArchivePurge_ = 0;
    std::vector<ArchiveEntry> archive_;
};

}  // namespace processing
