#pragma once
// What every packet-exchanging client function shares: finding the server and holding its
// connection, one request/reply exchange, and reading the announced parts of a reply
// without ever writing past a destination or losing step with the stream. Exchanges and
// part reads run with the server's connection held.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "serverlink/protocol/PacketProtocol.h"
#include "serverlink/client/ZorClientState.h"

namespace zorclient {

// No reply part of a video server comes near this; a longer one means the stream is lost.
constexpr std::int64_t kMaxPartBytes = 64 * 1024 * 1024;

// A server's connection held for the exchanges of one call: nobody else talks on it
// meanwhile. Empty when the server cannot exchange.
class HeldServer {
public:
    HeldServer() = default;
    // Holds `record`'s connection (waiting for an exchange in progress on it); empty unless
    // the record is connected once held.
    static HeldServer IfConnected(TServerDM* record);
    explicit operator bool() const { return record_ != nullptr; }
    TServerDM& operator*() const { return *record_; }
    TServerDM* operator->() const { return record_; }

private:
    TServerDM* record_ = nullptr;
    std::unique_lock<std::mutex> lock_;
};

// The record at `server` (index 1..highest, slot used), or null; not held.
TServerDM* RecordAt(ClientState& client, int server);
// The used records of indexes 1..highest in index order, as the table holds them now.
std::vector<TServerDM*> Records(ClientState& client);
// The record at `server`, held, when it can exchange now (state 3).
HeldServer ConnectedServer(ClientState& client, int server);
// The first connected server in index order whose camera range holds `camera`, held.
HeldServer ServerOfCamera(ClientState& client, int camera);

// A request with a fresh header: magic, command and the server's protocol word; fields a
// command does not name stay zero.
zor::PacketHeader NewRequest(const TServerDM& server, std::uint16_t command);

struct Payload {
    const void* data;
    std::size_t size;
};

enum class Reply {
    NotSent,   // the request did not go out
    NoHeader,  // no reply header arrived
    Foreign,   // a header with the wrong magic or another command; the connection is broken off
    Matching,
};

// Sends the request with its payload parts and receives the reply header into the
// server's replyHeader (zero when none arrived).
Reply Exchange(TServerDM& server, zor::PacketHeader request, std::initializer_list<Payload> payload = {});

// Reads an announced part of `length` bytes: the first `capacity` into `destination`, the
// rest read and dropped. Nothing is read for a length of 0 or less. A length over
// kMaxPartBytes breaks the connection off. False when the part could not be read whole.
bool ReadPart(TServerDM& server, std::int64_t length, void* destination, std::size_t capacity,
              std::size_t* stored = nullptr);

// Clamps a caller's length or capacity: negative counts as 0.
std::size_t SizeArgument(int value);

// Reads a text part into `text` of `capacity` bytes, at most capacity - 1 of them, and
// terminates it. False when the read failed.
bool ReadTextPart(TServerDM& server, std::int64_t length, char* text, int capacity, std::size_t* stored = nullptr);

}  // namespace zorclient
