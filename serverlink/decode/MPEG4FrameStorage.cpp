/*
 * Keeps live MPEG-4 processors keyed by stream and archive decoders keyed by caller key, both
 * working through the decoder library binding. PutLiveData creates a processor the first time a
 * key appears and hands it the thread pool, a fresh decoder and the shared first-picture store.
 * GetLiveFrame reads frames back, and these calls and the live purges all hold mutex_. The archive
 * path parses each packet into a pooled Sequence and reopens and feeds the entry's decoder, and
 * TakeArchiveFrame then reads one frame per call without taking any lock. Idle archive entries are
 * dropped lazily on decode calls, and their sequences go back to the pool.
 */
#include "serverlink/decode/MPEG4FrameStorage.h"

#include "common/ProcessHelpers.h"
#include "common/ThreadPool.h"
#include "platform/ProcessFolder.h"
#include "serverlink/decode/SequencePacket.h"

#include <algorithm>
#include <thread>

namespace processing {
namespace {

constexpr int kArchiveSequenceLimit = 64;
constexpr double kArchiveIdleLimit = 1.0 / 720;  // 120 s
// A wall or frame time above this (one second past the epoch of OLE dates) means that a
// processor has delivered a frame.
constexpr double kDelivered = 1.0 / 93600;
// Key bit that marks a second stream; GetLiveFrame falls back to the key with this bit set when
// the plain key has no processor.
constexpr unsigned kSecondStream = 0x10000;

}  // namespace

MPEG4FrameStorage::MPEG4FrameStorage()
    : MPEG4FrameStorage(MerovaxBinding::Load(GetProcessDirectoryA(platform::CurrentProcessId())),
                        timing::SystemClock()) {}

MPEG4FrameStorage::MPEG4FrameStorage(std::unique_ptr<MerovaxBinding> binding,
                                     const timing::Clock& clock)
    : clock_(&clock),
      sequences_(kArchiveSequenceLimit),
      firstPictures_(kMostFirstPictures),
      binding_(std::move(binding)),
      pool_(std::make_unique<utils::ThreadPool>(std::max(1u, std::thread::hardware_concurrency()))) {}

MPEG4FrameStorage::~MPEG4FrameStorage() {
    pool_->Stop();
    std::vector<LiveEntry> live;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        live.swap(live_);
    }
    live.clear();
    // Tasks that never ran still hold processors; they go with the pool, while the library
    // is still there to release their decoders.
    pool_.reset();
    DropAllArchiveDecoders();
    // The binding goes last, after every decoder that releases its handle through it.
    binding_.reset();
}

MPEG4TimedSequenceProcessor* MPEG4FrameStorage::FindLive(unsigned key) {
    for (auto& entry : live_) {
        if (entry.first == key) return entry.second.get();
    }
    return nullptr;
}

// Only the first put for a key creates a processor; later puts reuse it whatever restart says.
bool MPEG4FrameStorage::PutLiveData(unsigned key, const std::uint8_t* data, int length,
                                    bool restart) {
    if (!binding_->Usable()) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    MPEG4TimedSequenceProcessor* processor = FindLive(key);
    if (!processor) {
        auto decoder = std::make_shared<MPEG4Decoder>(*binding_);
        live_.emplace_back(key, std::make_shared<MPEG4TimedSequenceProcessor>(
                                    key, ConfigurationForKey(key), *pool_, decoder, *clock_, &firstPictures_));
        processor = live_.back().second.get();
    }
    return processor->PutData(data, length, restart, 1);
}

bool MPEG4FrameStorage::GetLiveFrame(unsigned key, TZorFrame& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    MPEG4TimedSequenceProcessor* processor = FindLive(key);
    if (!processor) processor = FindLive(key | kSecondStream);
    return processor && processor->NextFrame(1, out);
}

std::size_t MPEG4FrameStorage::LiveProcessorCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return live_.size();
}

void MPEG4FrameStorage::PurgeIdleProcessors(double threshold) {
    // Declared outside the locked block, so the removed processors are destroyed only after mutex_
    // is released.
    std::vector<LiveEntry> removed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto idle = [&](const LiveEntry& entry) {
            double frameTime = 0, wallTime = 0;
            entry.second->LastDelivery(frameTime, wallTime);
            // A processor is idle when it has delivered at least once and its last delivery came
            // before the wall time threshold; processors that never delivered are kept however old
            // they are.
            return frameTime > kDelivered && wallTime > kDelivered && wallTime < threshold;
        };
        auto keep = std::stable_partition(live_.begin(), live_.end(),
                                          [&](const LiveEntry& entry) { return !idle(entry); });
        std::move(keep, live_.end(), std::back_inserter(removed));
        live_.erase(keep, live_.end());
        for (const auto& entry : live_) entry.second->DropUntakenPicture(threshold);
    }
}

void MPEG4FrameStorage::ClearLiveProcessors() {
    std::vector<LiveEntry> removed;
    // removed is declared before the lock, so the processors are destroyed after the lock is
    // released.
    std::lock_guard<std::mutex> lock(mutex_);
    removed.swap(live_);
}

MPEG4FrameStorage::ArchiveEntry* MPEG4FrameStorage::FindArchive(int key) {
    for (auto& entry : archive_) {
        if (entry.key == key) return &entry;
    }
    return nullptr;
}

void MPEG4FrameStorage::PurgeIdleArchiveDecoders(double now) {
    // The first call only starts the timer; after that, purges run at most once per
    // kArchiveIdleLimit.
    if (lastArchivePurge_ == 0) lastArchivePurge_ = now;
    if (now - lastArchivePurge_ <= kArchiveIdleLimit) return;
    auto keep = std::stable_partition(archive_.begin(), archive_.end(), [&](const ArchiveEntry& e) {
        // An entry never taken from keeps lastUse 0, so it goes at the first purge after its
        // creation.
        return !(now - e.lastUse > kArchiveIdleLimit);
    });
    for (auto it = keep; it != archive_.end(); ++it) sequences_.Put(std::move(it->sequence));
    archive_.erase(keep, archive_.end());
    lastArchivePurge_ = now;
}

void MPEG4FrameStorage::FeedArchiveDecoder(ArchiveEntry& entry) {
    Sequence& sequence = *entry.sequence;
    // Each packet reopens the decoder, so whatever the decoder held from earlier packets is
    // dropped before the new bytes go in.
    if (entry.decoder->Open(sequence.startCodeKind)) {
        entry.decoder->SetBytes(sequence.Bytes(), static_cast<int>(sequence.ByteCount()), 1, 1);
    }
    // The data lies in the caller's buffer: no pointer into it is kept past this call.
    sequence.dataPointer = nullptr;
    sequence.dataLength = 0;
}

bool MPEG4FrameStorage::DecodeArchiveData(int key, const std::uint8_t* data, int length) {
    // The purge runs before the key is looked up, so a long-idle entry for this key is rebuilt
    // rather than reused.
    PurgeIdleArchiveDecoders(clock_->UtcNow());
    if (!data || length <= 0) return false;
    if (ArchiveEntry* entry = FindArchive(key)) {
        if (!ParseSequencePacket(data, static_cast<unsigned>(length), *entry->sequence, false)) {
            return false;
        }
        FeedArchiveDecoder(*entry);
        return true;
    }
    auto sequence = sequences_.Get(0);
    if (!sequence) return false;
    if (!ParseSequencePacket(data, static_cast<unsigned>(length), *sequence, false)) {
        // Returned to the pool, so a bad first packet leaves no entry behind.
        sequences_.Put(std::move(sequence));
        return false;
    }
    archive_.push_back({key, 0, std::make_shared<MPEG4Decoder>(*binding_), std::move(sequence)});
    FeedArchiveDecoder(archive_.back());
    return true;
}

bool MPEG4FrameStorage::TakeArchiveFrame(int key, TZorFrame& out) {
    ArchiveEntry* entry = FindArchive(key);
    if (!entry) return false;
    int width = 0, height = 0, format = 0;
    // A frame over the size limit fails here, and MPEG4Decoder has already dropped it with
    // everything its handle held.
    if (entry->decoder->GetFrameInfo(width, height, format) != 0) return false;
    const bool colour = format != kMerovaxFormatGrey;
    out.data.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * (colour ? 2 : 1));
    out.width = width;
    out.height = height;
    out.colour = colour ? 1 : 0;
    out.complete = 0;
    if (entry->decoder->GetFrame(out.data.data(), static_cast<int>(out.data.size())) != 0) return false;
    Sequence& sequence = *entry->sequence;
    out.time = sequence.TimeAtIndex();
    // Each frame taken moves on to the next stored time, so frames pair with the sequence's times
    // in order.
    ++sequence.timeIndex;
    out.complete = 1;
    out.format = colour ? kFormatYuyv : kFormatGrey;
    // Only a taken frame refreshes lastUse; feeding packets alone does not keep an entry alive.
    entry->lastUse = clock_->UtcNow();
    return true;
}

void MPEG4FrameStorage::DropArchiveDecoder(int key) {
    for (auto it = archive_.begin(); it != archive_.end(); ++it) {
        if (it->key == key) {
            sequences_.Put(std::move(it->sequence));
            archive_.erase(it);
            return;
        }
    }
}

void MPEG4FrameStorage::DropAllArchiveDecoders() {
    for (auto& entry : archive_) sequences_.Put(std::move(entry.sequence));
    archive_.clear();
}

}  // namespace processing
