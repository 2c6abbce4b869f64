#include "serverlink/registry/LiveExchanges.h"

#include "serverlink/registry/LiveReplyWalk.h"

#include <algorithm>
#include <system_error>

namespace {

constexpr std::size_t kBatch = 32;
constexpr std::size_t kLiveReplyPerCamera = 8'000'000;

}  // namespace

std::size_t LiveExchanges::Reply::Records() const {
    std::size_t total = 0;
    for (const Batch& b : batches) total += b.walked;
    return total;
}

LiveExchanges::LiveExchanges(ZorDllModule& module, bool extended) : module_(module), extended_(extended) {}

LiveExchanges::~LiveExchanges() {
    {
        std::lock_guard<std::mutex> lock(lock_);
        stopping_ = true;
    }
    for (auto& slot : slots_)
        if (slot) slot->wake.notify_one();
    for (auto& slot : slots_)
        if (slot && slot->thread.joinable()) slot->thread.join();
}

std::uint64_t LiveExchanges::Idle(std::uint64_t slots) {
    std::lock_guard<std::mutex> lock(lock_);
    return InPhase(slots, [](Phase p) { return p == Phase::kIdle; });
}

bool LiveExchanges::Start(int slot, int serverId, std::uint64_t serial,
                          const zor::TRealCamReqFromServerEX* requests, std::size_t count, bool here) {
    if (slot < 0 || slot >= kSlots || count == 0) return false;
    std::unique_lock<std::mutex> lock(lock_);
    std::unique_ptr<Slot>& s = slots_[static_cast<std::size_t>(slot)];
    if (!s) s = std::make_unique<Slot>();
    if (s->phase != Phase::kIdle) return false;
    if (!here && !s->thread.joinable()) {
        try {
            Slot* raw = s.get();
            s->thread = std::thread([this, raw] { Serve(*raw); });
        } catch (const std::system_error&) {
            return false;  // no thread to be had now: the slot gives no frames this time
        }
    }
    s->requests.assign(requests, requests + count);
    s->reply.serverId = serverId;
    s->reply.serial = serial;
    s->phase = here ? Phase::kRunning : Phase::kQueued;
    lock.unlock();
    if (!here) {
        s->wake.notify_one();
        return true;
    }
    Run(*s);
    lock.lock();
    s->phase = Phase::kEnded;
    return true;
}

void LiveExchanges::Serve(Slot& slot) {
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        slot.wake.wait(lock, [&] { return stopping_ || slot.phase == Phase::kQueued; });
        if (stopping_) return;
        slot.phase = Phase::kRunning;
        lock.unlock();
        Run(slot);
        lock.lock();
        slot.phase = Phase::kEnded;
        ended_.notify_all();
    }
}

void LiveExchanges::Run(Slot& slot) {
    Reply& reply = slot.reply;
    reply.batches.clear();
    slot.kept.clear();
    // Room for what the recent exchanges copied; a burst's room went at the end of the
    // exchange that found it past.
    slot.kept.reserve(slot.keptUse.Largest());
    std::vector<std::size_t> keptAt;  // where in `kept` each copied batch begins
    const std::size_t total = slot.requests.size();
    if (!extended_) {
        const std::size_t wanted = std::min(total, kBatch) * kLiveReplyPerCamera;
        // Left uninitialised: the module writes what it announces, and untouched pages of so
        // large a buffer cost nothing. The pages a burst touched stay resident, though, until
        // the buffer is made anew.
        if (slot.plainReplySize < wanted || slot.plainUse.Excess(slot.plainReached)) {
            slot.plainReply.reset();
            slot.plainReply.reset(new std::uint8_t[wanted]);
            slot.plainReplySize = wanted;
            slot.plainReached = 0;
        }
    }
    std::size_t plainUsed = 0;
    for (std::size_t start = 0; start < total; start += kBatch) {
        const std::size_t sent = std::min(kBatch, total - start);
        zor::TRealCamReqFromServerEX* batch = slot.requests.data() + start;
        int returned = static_cast<int>(sent);
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        int result = 0;
        if (extended_) {
            unsigned char* out = nullptr;
            result = module_.GetRealSerialAJPG_Ex(reply.serverId, &returned, batch, &out);
            data = out;
        } else {
            slot.plainRequests.assign(batch, batch + sent);
            result = module_.GetRealSerialAJPG(reply.serverId, &returned, slot.plainRequests.data(),
                                               slot.plainReply.get());
            for (std::size_t i = 0; i < sent; ++i) {
                static_cast<zor::TRealCamReqFromServer&>(batch[i]) = slot.plainRequests[i];
                batch[i].part6Length = 0;
            }
            data = slot.plainReply.get();
        }
        if (result <= 0 || returned <= 0 || !data) continue;
        // The server may claim more records than were sent; only the sent ones exist.
        const std::size_t walked = std::min(static_cast<std::size_t>(returned), sent);
        const std::uint64_t parts = LiveDataSize(batch, walked);
        size = extended_ ? static_cast<std::size_t>(parts) : slot.plainReplySize;
        if (!extended_) plainUsed = std::max(plainUsed, static_cast<std::size_t>(std::min<std::uint64_t>(parts, size)));
        if (start + kBatch < total) {
            const std::size_t copied = static_cast<std::size_t>(std::min<std::uint64_t>(parts, size));
            keptAt.push_back(slot.kept.size());
            slot.kept.insert(slot.kept.end(), data, data + copied);
            data = nullptr;
            size = copied;
        }
        reply.batches.push_back({batch, walked, data, size});
    }
    if (!extended_) {
        slot.plainUse.Note(plainUsed);
        slot.plainReached = std::max(slot.plainReached, plainUsed);
    }
    slot.keptUse.Note(slot.kept.size());
    if (slot.keptUse.Excess(slot.kept.capacity())) slot.kept.shrink_to_fit();
    // `kept` has stopped growing: the copied batches can point into it now.
    std::size_t copy = 0;
    for (Batch& b : reply.batches)
        if (!b.data) b.data = slot.kept.data() + keptAt[copy++];
}

template <typename Which>
std::uint64_t LiveExchanges::InPhase(std::uint64_t slots, Which which) const {
    std::uint64_t found = 0;
    for (int k = 0; k < kSlots; ++k) {
        const Slot* s = slots_[static_cast<std::size_t>(k)].get();
        // A slot that has never been asked is idle.
        if ((slots & Bit(k)) && which(s ? s->phase : Phase::kIdle)) found |= Bit(k);
    }
    return found;
}

std::uint64_t LiveExchanges::Pending(std::uint64_t slots) const {
    return InPhase(slots, [](Phase p) { return p == Phase::kQueued || p == Phase::kRunning; });
}

std::uint64_t LiveExchanges::Ended(std::uint64_t slots) const {
    return InPhase(slots, [](Phase p) { return p == Phase::kEnded; });
}

void LiveExchanges::Wait(std::uint64_t started, std::uint64_t asked, Steady::time_point begun,
                         Steady::duration grace) {
    std::unique_lock<std::mutex> lock(lock_);
    if (Pending(asked) == 0) return;
    // Any asked server's reply will do, whichever call sent for it: a server slower than
    // its neighbours must not hold up pictures that are already in.
    const auto someIn = [&] { return Ended(asked) != 0 || Pending(asked) == 0; };
    if (started != 0) {
        // Until one has ended there is nothing to give: the wait is the exchanges' own,
        // bounded by the link's time-outs.
        ended_.wait(lock, someIn);
        // The grace is for this call's own exchanges: one still out from an earlier call
        // has had its own.
        ended_.wait_until(lock, begun + grace, [&] { return Pending(started) == 0; });
        return;
    }
    ended_.wait_until(lock, begun + grace, someIn);
}

std::size_t LiveExchanges::BytesKept() {
    std::lock_guard<std::mutex> lock(lock_);
    std::size_t bytes = 0;
    for (const auto& slot : slots_)
        if (slot) bytes += slot->kept.capacity() + slot->plainReached;
    return bytes;
}

std::uint64_t LiveExchanges::EndedSlots() {
    std::lock_guard<std::mutex> lock(lock_);
    return Ended(~std::uint64_t{0});
}

void LiveExchanges::Release(std::uint64_t slots) {
    if (slots == 0) return;
    std::lock_guard<std::mutex> lock(lock_);
    for (int k = 0; k < kSlots; ++k)
        if (slots & Bit(k)) slots_[static_cast<std::size_t>(k)]->phase = Phase::kIdle;
}
