/*
 * Locates server records in the client's table, holds a server's exchange lock for the duration of
 * a call, and runs one request/reply exchange followed by reads of the reply's announced parts.
 * Calls follow a fixed order: find a record (by index or by camera range), hold it through
 * HeldServer, build the header with NewRequest, call Exchange, then drain every announced part
 * with ReadPart or ReadTextPart before the holder is released. Each server's sendBuffer and
 * replyHeader are shared between calls and are touched only while that server is held. A length
 * that is never read leaves the stream out of step for the next exchange.
 */
#include "serverlink/client/ZorClientExchange.h"

#include <algorithm>

namespace zorclient {

HeldServer HeldServer::IfConnected(TServerDM* record) {
    HeldServer held;
    if (!record) return held;
    // The exchange lock is taken before the state is checked, so a call waits for any exchange in
    // progress on this connection.
    held.lock_ = record->HoldExchange();
    // The state may have changed while an exchange in progress held the connection.
    if (record->State() == zor::kSocketConnected) {
        held.record_ = record;
    } else {
        // Released at once, so an empty holder never keeps other callers waiting.
        held.lock_.unlock();
    }
    return held;
}

TServerDM* RecordAt(ClientState& client, int server) {
    // The table lock covers only the index check and the slot read.
    TableLock hold(client.tableLock);
    // Index 0 is never used; valid indexes run from 1 to highestIndex inclusive.
    if (server < 1 || server > client.highestIndex) return nullptr;
    return client.slots[server].get();
}

std::vector<TServerDM*> Records(ClientState& client) {
    std::vector<TServerDM*> records;
    TableLock hold(client.tableLock);
    for (int index = 1; index <= client.highestIndex; ++index)
        if (TServerDM* record = client.slots[index].get()) records.push_back(record);
    return records;
}

HeldServer ConnectedServer(ClientState& client, int server) { return HeldServer::IfConnected(RecordAt(client, server)); }

HeldServer ServerOfCamera(ClientState& client, int camera) {
    for (TServerDM* record : Records(client)) {
        // This check runs without the exchange lock so that unconnected servers are skipped
        // without waiting; IfConnected repeats it once the lock is held.
        if (record->State() != zor::kSocketConnected) continue;
        const zor::TServerData data = record->ServerData();
        // Both ends are inclusive: with ranges 0..7 and 8..15, camera 8 goes to the second server.
        if (data.firstCamera > camera || camera > data.lastCamera) continue;
        // If the connection dropped between the check and the lock, the search moves on to the
        // next server.
        if (HeldServer held = HeldServer::IfConnected(record)) return held;
    }
    return {};
}

zor::PacketHeader NewRequest(const TServerDM& server, std::uint16_t command) {
    zor::PacketHeader request;
    request.magic = zor::kPacketMagic;
    request.command = command;
    request.protocolWord = server.protocolWord;
    return request;
}

// The header is appended first while the total length is still unknown, the payload follows, and
// the header is then re-encoded over the first kHeaderSize bytes. For example, a 16-byte payload
// gives totalLength = kHeaderSize + 16.
Reply Exchange(TServerDM& server, zor::PacketHeader request, std::initializer_list<Payload> payload) {
    std::vector<std::uint8_t>& out = server.sendBuffer;
    out.clear();
    zor::AppendHeader(out, request);
    for (const Payload& part : payload) {
        const auto* bytes = static_cast<const std::uint8_t*>(part.data);
        // Null or empty parts add nothing to the packet or to totalLength.
        if (bytes && part.size > 0) out.insert(out.end(), bytes, bytes + part.size);
    }
    request.totalLength = static_cast<std::uint32_t>(out.size());
    std::uint8_t head[zor::kHeaderSize];
    zor::EncodeHeader(request, head);
    std::copy(head, head + zor::kHeaderSize, out.begin());

    if (!server.Send(out.data(), out.size())) return Reply::NotSent;
    const bool arrived = server.Receive(head, zor::kHeaderSize);
    // replyHeader is assigned before the arrival check, so it is overwritten on every exchange
    // that sent its request.
    server.replyHeader = zor::DecodeHeader(head);
    if (!arrived) return Reply::NoHeader;
    if (server.replyHeader.magic != zor::kPacketMagic || server.replyHeader.command != request.command) {
        // Breaking off the connection keeps the next call from reading a reply that is out of step
        // with the stream.
        server.Break();
        return Reply::Foreign;
    }
    return Reply::Matching;
}

bool ReadPart(TServerDM& server, std::int64_t length, void* destination, std::size_t capacity,
              std::size_t* stored) {
    if (stored) *stored = 0;
    if (length <= 0) return true;
    // No read is attempted for an oversized part; the connection is dropped instead.
    if (length > kMaxPartBytes) {
        server.Break();
        return false;
    }
    const auto whole = static_cast<std::size_t>(length);
    // For example, a 300-byte part with capacity 100 receives 100 bytes and drops 200, and a null
    // destination drops all 300.
    const std::size_t keep = destination ? std::min(whole, capacity) : 0;
    if (keep > 0 && !server.Receive(static_cast<std::uint8_t*>(destination), keep)) return false;
    if (stored) *stored = keep;
    // Success requires that the remainder was dropped as well, so the stream stays aligned for the
    // next exchange.
    return server.Drop(whole - keep);
}

// For example, -5 and 0 both give 0.
std::size_t SizeArgument(int value) { return value > 0 ? static_cast<std::size_t>(value) : 0; }

bool ReadTextPart(TServerDM& server, std::int64_t length, char* text, int capacity, std::size_t* stored) {
    // One byte is reserved for the terminator: a capacity of 512 stores at most 511 characters,
    // and a capacity of 0 or less stores none.
    const std::size_t room = text && capacity > 0 ? static_cast<std::size_t>(capacity) - 1 : 0;
    std::size_t got = 0;
    const bool read = ReadPart(server, length, text, room, &got);
    // The terminator is written even when the read failed, at the count actually stored, which is
    // 0 if nothing was received.
    if (text && capacity > 0) text[got] = '\0';
    if (stored) *stored = got;
    return read;
}

}  // namespace zorclient
