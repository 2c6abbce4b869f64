#pragma once
// The tests' one stand-in for the table of connections that the handlers reply through: it
// records every block handed to it, with its client and in order, and every client it was
// told to end. A stand-in in front of real connections (the client harness) derives from it
// and passes both on through Deliver and End.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "clients/interfaces/InterfaceConnectedClientsPool.h"

namespace testsupport {

class RecordingClientsPool : public interfaces::InterfaceConnectedClientsPool {
public:
    struct Block {
        unsigned clientId;
        std::vector<std::uint8_t> bytes;
    };

    RecordingClientsPool() = default;
    virtual ~RecordingClientsPool() = default;
    RecordingClientsPool(const RecordingClientsPool&) = delete;
    RecordingClientsPool& operator=(const RecordingClientsPool&) = delete;

    bool SendToClient(unsigned clientId, const std::uint8_t* data, std::size_t length) final {
        if (keepBytes_) {
            std::lock_guard<std::mutex> lock(mutex_);
            blocks_.push_back({clientId, std::vector<std::uint8_t>(data, data + length)});
        }
        return Deliver(clientId, data, length);
    }
    bool SendToClient(unsigned clientId, const std::vector<std::uint8_t>& bytes) final {
        return SendToClient(clientId, bytes.data(), bytes.size());
    }
    void DisconnectClient(unsigned clientId) final {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            disconnected_.insert(clientId);
        }
        End(clientId);
    }

    // The blocks since the last call, oldest first; they are forgotten then.
    std::vector<Block> Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(blocks_, {});
    }
    // Every byte sent to the client that was not taken or forgotten, in one string.
    std::string Sent(unsigned clientId) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string sent;
        for (const Block& block : blocks_)
            if (block.clientId == clientId) sent.append(block.bytes.begin(), block.bytes.end());
        return sent;
    }
    bool Disconnected(unsigned clientId) {
        std::lock_guard<std::mutex> lock(mutex_);
        return disconnected_.count(clientId) == 1;
    }
    // The client's blocks and disconnect, forgotten: its id may come again.
    void Forget(unsigned clientId) {
        std::lock_guard<std::mutex> lock(mutex_);
        blocks_.erase(std::remove_if(blocks_.begin(), blocks_.end(),
                                     [clientId](const Block& block) { return block.clientId == clientId; }),
                      blocks_.end());
        disconnected_.erase(clientId);
    }

protected:
    // keepBytes false: nothing sent is kept (a stand-in for sockets that carry much).
    explicit RecordingClientsPool(bool keepBytes) : keepBytes_(keepBytes) {}
    // What a send answers; the bytes are recorded before.
    virtual bool Deliver(unsigned, const std::uint8_t*, std::size_t) { return true; }
    virtual void End(unsigned) {}

private:
    const bool keepBytes_ = true;
    std::mutex mutex_;
    std::vector<Block> blocks_;
    std::set<unsigned> disconnected_;
};

}  // namespace testsupport
