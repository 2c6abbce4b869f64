// Protocol events, the protocol log and the archive index.
#include <algorithm>

#include "serverlink/client/ZorClientExchange.h"
#include "serverlink/client/ZorClientFunctions.h"

using namespace zorclient;

namespace {

// GetProtocolEvent's text buffer size; ReadTextPart stores at most 511 characters plus the
// terminator, and anything longer is dropped from the stream.
constexpr int kProtocolEventTextBytes = 512;

// Commands whose answer is the number at +24.
int AskNumber(int server, std::uint16_t command) {
    // Sends a header-only request and reads no reply part, so the answer must sit entirely in the
    // header; anything but a matching reply gives -1.
    ClientState& client = Client();
    const HeldServer record = ConnectedServer(client, server);
    if (!record) return -1;
    return Exchange(*record, NewRequest(*record, command)) == Reply::Matching ? record->replyHeader.at24 : -1;
}

}  // namespace

// The reply's +24 is the text length and +28 the result returned. A matching reply announcing no
// text still fails with -1, leaving `text` untouched.
int ZorClient_GetProtocolEvent(int server, char* text) {
    if (!text) return -1;
    ClientState& client = Client();
    const HeldServer record = ConnectedServer(client, server);
    if (!record) return -1;
    if (Exchange(*record, NewRequest(*record, zor::command::kProtocolEvent)) != Reply::Matching) return -1;
    // A copy is taken so the length and result come from this header even after the part read
    // below.
    const zor::PacketHeader reply = record->replyHeader;
    if (reply.at24 <= 0) return -1;
    if (!ReadTextPart(*record, reply.at24, text, kProtocolEventTextBytes)) return -1;
    return reply.at28;
}

int ZorClient_ProtocolItemCount(int server) { return AskNumber(server, zor::command::kProtocolItemCount); }

int ZorClient_ProtocolGetStartItem(int server) { return AskNumber(server, zor::command::kProtocolStartItem); }

// `*item` is only read, into +24, and never written back.
int ZorClient_ProtocolRead(int server, int* item, void* buffer, int capacity) {
    if (!item) return -1;
    ClientState& client = Client();
    const HeldServer record = ConnectedServer(client, server);
    if (!record) return -1;
    zor::PacketHeader request = NewRequest(*record, zor::command::kProtocolRead);
    request.at24 = *item;
    if (Exchange(*record, request) != Reply::Matching) return -1;
    std::size_t stored = 0;
    // The stored count is returned, not the part's length: with a capacity of 100 and a 250-byte
    // part, 100 bytes are kept, 150 are dropped, and the result is 100. A null buffer keeps
    // nothing and drops the whole part.
    if (!ReadPart(*record, record->replyHeader.at24, buffer, SizeArgument(capacity), &stored)) return -1;
    return static_cast<int>(stored);
}

// `end` comes before `begin` in the argument list, but each is stored into the request field of
// its own name.
int ZorClient_ReadIndexDia(int server, int firstCamera, int lastCamera, double end, double begin,
                           unsigned short* minutes, int minuteCount) {
    ClientState& client = Client();
    const HeldServer record = ConnectedServer(client, server);
    if (!record) return -1;
    zor::PacketHeader request = NewRequest(*record, zor::command::kArchiveIndex);
    zor::ArchiveIndexRequest ask;
    ask.minuteCount = minuteCount;
    ask.firstCamera = firstCamera;
    ask.lastCamera = lastCamera;
    ask.begin = begin;
    ask.end = end;
    // The request fields go into the header itself; no payload follows.
    zor::WriteView(request, ask);
    if (Exchange(*record, request) != Reply::Matching) return -1;
    const auto reply = zor::ReadView<zor::ArchiveIndexReply>(record->replyHeader);
    // One 16-bit word per minute asked for; anything beyond is read and dropped.
    std::vector<std::uint8_t>& bytes = record->scratch;
    // For example, 60 minutes give a 120-byte buffer. A part of 200 bytes then fills 120 and drops
    // 80, while a negative partLength gives an empty buffer.
    const std::size_t capacity = minutes ? SizeArgument(minuteCount) * 2 : 0;
    bytes.resize(std::min<std::size_t>(capacity, static_cast<std::size_t>(std::max(reply.partLength, 0))));
    std::size_t stored = 0;
    if (!ReadPart(*record, reply.partLength, bytes.data(), bytes.size(), &stored)) return -1;
    // The test 2k+1 < stored converts only whole words, so an odd trailing byte is ignored. A
    // stored count of 120 gives 60 entries.
    for (std::size_t k = 0; 2 * k + 1 < stored; ++k) minutes[k] = zor::ReadLE<std::uint16_t>(bytes.data() + 2 * k);
    // The server's result field is returned, independent of how many minutes were stored.
    return reply.result;
}
