#pragma once
// The live-picture exchanges of the frame fetch, one per server slot, each on a thread of its
// own. The fetch hands a slot its requests, waits a little, and takes in the replies that have
// come; a reply that comes later is taken in by a later fetch. So a server that is slow to
// answer, or silent until its time-out, holds up its own cameras only.
#include "common/ReplyBuffer.h"
#include "serverlink/client/ZorDllModule.h"
#include "serverlink/protocol/ZorRecords.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class LiveExchanges {
public:
    static constexpr int kSlots = 64;  // one per server id, indexed by id - 1
    using Steady = std::chrono::steady_clock;

    // One batch of records as it came back, with the data its parts lie in.
    struct Batch {
        const zor::TRealCamReqFromServerEX* records = nullptr;
        std::size_t walked = 0;  // records returned, at most those sent
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
    };
    // What one exchange brought, valid while the fetch holds it (TakeEnded).
    struct Reply {
        int serverId = 0;
        std::uint64_t serial = 0;  // the opening of the server that was asked
        std::vector<Batch> batches;
        std::size_t Records() const;
    };

    // `extended`: the module's data-pointer form of the exchange; otherwise the replies are
    // read into buffers of this object.
    LiveExchanges(ZorDllModule& module, bool extended);
    // Waits for the exchanges under way: whoever owns the connections closes them first,
    // which ends those waits.
    ~LiveExchanges();
    LiveExchanges(const LiveExchanges&) = delete;
    LiveExchanges& operator=(const LiveExchanges&) = delete;

    // The slots of `slots` that are free for an exchange: neither out nor with a reply not
    // yet taken. Only Start and TakeEnded free or take a slot, so what the caller of those
    // learns here holds until it calls them.
    std::uint64_t Idle(std::uint64_t slots);

    // Sends `count` requests to the server in batches of 32, unless the slot's previous
    // exchange is still out or its reply not yet taken: false then, and nothing is sent.
    // `here`: the exchange runs on the calling thread and has ended when Start returns, for
    // a call that asks no other server and would only wait for it.
    bool Start(int slot, int serverId, std::uint64_t serial,
               const zor::TRealCamReqFromServerEX* requests, std::size_t count, bool here);

    // Slot masks: bit k stands for slot k.
    // When `started` is not empty, waits until one exchange of `asked` has ended (whichever
    // call started it), then until all of `started` have or `grace` has passed since
    // `begun`; otherwise until one of `asked` has ended, at most until `begun` + `grace`.
    void Wait(std::uint64_t started, std::uint64_t asked, Steady::time_point begun,
              Steady::duration grace);

    // Hands every ended exchange's reply to `take`, in slot order, then frees the slot for the
    // next one.
    template <typename Take>
    void TakeEnded(Take take) {
        const std::uint64_t ended = EndedSlots();
        for (int k = 0; k < kSlots; ++k)
            if (ended & Bit(k)) take(static_cast<const Reply&>(slots_[static_cast<std::size_t>(k)]->reply));
        Release(ended);
    }

    static std::uint64_t Bit(int slot) { return std::uint64_t{1} << slot; }

    // The reply bytes that the slots keep between exchanges; asked while none is out.
    std::size_t BytesKept();

private:
    enum class Phase { kIdle, kQueued, kRunning, kEnded };
    struct Slot {
        Phase phase = Phase::kIdle;
        std::condition_variable wake;
        std::thread thread;
        std::vector<zor::TRealCamReqFromServerEX> requests;
        std::vector<zor::TRealCamReqFromServer> plainRequests;
        std::unique_ptr<std::uint8_t[]> plainReply;
        std::size_t plainReplySize = 0;
        // The most of plainReply that a reply has reached since it was made: what it holds
        // resident of its virtual size.
        std::size_t plainReached = 0;
        utils::RecentLargest plainUse;
        // Copies of the data of every batch but the last: the next batch's exchange reuses
        // the buffer that a batch's data lies in.
        std::vector<std::uint8_t> kept;
        utils::RecentLargest keptUse;
        Reply reply;
    };

    void Serve(Slot& slot);
    void Run(Slot& slot);
    std::uint64_t EndedSlots();
    void Release(std::uint64_t slots);
    // Under lock_: the slots of `slots` whose phase `which` picks.
    template <typename Which>
    std::uint64_t InPhase(std::uint64_t slots, Which which) const;
    std::uint64_t Pending(std::uint64_t slots) const;  // under lock_
    std::uint64_t Ended(std::uint64_t slots) const;    // under lock_

    ZorDllModule& module_;
    const bool extended_;
    // Guards every slot's phase; the rest of a slot belongs to its thread while it is queued
    // or running and to the fetch once it has ended.
    std::mutex lock_;
    std::condition_variable ended_;
    bool stopping_ = false;
    std::array<std::unique_ptr<Slot>, kSlots> slots_;
};
