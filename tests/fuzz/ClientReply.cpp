// The protocol client's reply handling: the fuzz bytes are what a server sends back, through
// a socket pair handed to a client slot. The first byte picks the client function. Whatever
// comes back, the function writes nothing outside the caller's buffers, keeps no more
// records than it asked for, and claims no more bytes of pictures than were sent.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "FuzzCheck.h"
#include "serverlink/client/TServerDM.h"
#include "serverlink/client/ZorClient.h"
#include "serverlink/client/ZorClientFunctions.h"

using fuzzcheck::Require;

namespace {

// Fill value for the guard bytes; any other value there after a call means the call wrote outside
// the room.
constexpr std::uint8_t kCanary = 0xCD;
constexpr std::size_t kGuard = 32;
constexpr std::size_t kMaxReply = 96 * 1024;  // stays within a socket pair's buffer

// The caller's room with guard bytes on both sides.
class Guarded {
public:
    // The vector holds kGuard canary bytes, then the room, then kGuard more canaries. data() skips
    // the leading guard.
    explicit Guarded(std::size_t room) : bytes_(room + 2 * kGuard, kCanary), room_(room) {}
    std::uint8_t* data() { return bytes_.data() + kGuard; }
    // Only the guards are refilled, because the static instances are reused across inputs and the
    // room itself may hold anything.
    void Rearm() {
        std::fill(bytes_.begin(), bytes_.begin() + kGuard, kCanary);
        std::fill(bytes_.end() - kGuard, bytes_.end(), kCanary);
    }
    bool Intact() const {
        for (std::size_t k = 0; k < kGuard; ++k)
            if (bytes_[k] != kCanary || bytes_[kGuard + room_ + k] != kCanary) return false;
        return true;
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t room_;
};

// Sums the part sizes of the first count records in the extended layout. The result is compared
// against the number of reply bytes actually sent.
std::uint64_t KeptParts(const zor::TRealCamReqFromServerEX* records, int count, bool extended) {
    std::uint64_t sum = 0;
    for (int k = 0; k < count; ++k) sum += zor::LivePartsSize(zor::LivePartOrder(records[k], extended));
    return sum;
}

template <typename Record>
void AskForTwoCameras(Record (&records)[2]) {
    for (int k = 0; k < 2; ++k) {
        records[k] = Record{};
        records[k].camera = k;
    }
}

// Here the client supplies the data buffer itself, so there are no guards. A -1 result means the
// call failed, and no kept record is checked.
void CheckLiveEx(int server, std::size_t sent) {
    zor::TRealCamReqFromServerEX records[2];
    AskForTwoCameras(records);
    int count = 2;
    unsigned char* data = nullptr;
    const int result = ZorClient_GetRealSerialAJPG_Ex(server, &count, records, &data);
    if (result == -1) return;
    Require(count >= 0 && count <= 2, "no more records kept than asked for");
    Require(data != nullptr, "a reply's pictures have a place");
    Require(KeptParts(records, count, true) <= sent, "no more picture bytes than the server sent");
}

void CheckLivePlain(int server, std::size_t sent) {
    // The buffer is static and holds room for the two records asked for, so it is rearmed on every
    // run.
    static Guarded data(2 * kLiveDataBytesPerRecord);
    data.Rearm();
    zor::TRealCamReqFromServer records[2];
    AskForTwoCameras(records);
    int count = 2;
    const int result = ZorClient_GetRealSerialAJPG(server, &count, records, data.data());
    Require(data.Intact(), "nothing written outside the caller's picture buffer");
    if (result == -1) return;
    Require(count >= 0 && count <= 2, "no more records kept than asked for");
    std::uint64_t kept = 0;
    for (int k = 0; k < count; ++k) {
        zor::TRealCamReqFromServerEX wide;
        // The plain record is copied into the base part of a wide one, so the same size
        // calculation as the extended path can run with extended set to false.
        static_cast<zor::TRealCamReqFromServer&>(wide) = records[k];
        kept += zor::LivePartsSize(zor::LivePartOrder(wide, false));
    }
    Require(kept <= sent, "no more picture bytes than the server sent");
}

// Login has no check of its own beyond not crashing; the connection-state check after the switch
// still applies.
void CheckLogin(int server) {
    zor::TServerData info;
    ZorClient_Data(&info, "password", server);
}

void CheckStatus(int server) {
    static Guarded second(kCamsStatusSecondPartBytes);
    second.Rearm();
    zor::TCamStatusData status;
    ZorClient_GetCamsStatus(server, &status, second.data());
    Require(second.Intact(), "nothing written outside the status buffer");
}

void CheckName(int server) {
    Guarded name(64);
    int length = 64;
    const int result = ZorClient_ReadCamName(server, 1, name.data(), &length);
    Require(name.Intact(), "nothing written outside the name buffer");
    // The length is checked only when the call reports 1.
    if (result == 1) Require(length >= 0 && length <= 64, "the name length is inside the buffer");
}

void CheckConfig(int server) {
    Guarded buffer(256);
    ZorClient_ReadConfig(server, "main", 4, buffer.data(), 256);
    Require(buffer.Intact(), "nothing written outside the configuration buffer");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    // The whole reply is sent before the client reads, so it must fit the socket pair's buffer.
    // Empty input has no choice byte.
    if (size < 1 || size - 1 > kMaxReply) return 0;
    static const bool once = [] {
        // Every wait ends at the end of the reply bytes; the time-out is only a backstop.
        zorclient::TServerDM::SetTimeout(std::chrono::seconds(2));
        return true;
    }();
    (void)once;
    // Seven branches: 0 and 1 both run the extended live check and differ only in the protocol
    // word, 700 for 1 and 715 otherwise; 6 falls to the configuration read.
    const std::uint8_t choice = input[0] % 7;
    const std::uint8_t* reply = input + 1;
    const std::size_t replySize = size - 1;

    int pair[2];
    Require(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0, "a socket pair");
    const int far = pair[1];
    // With the far end non-blocking, a full buffer makes send fail instead of hanging. A reply
    // that cannot be sent in full is dropped, and both ends are closed.
    fcntl(far, F_SETFL, fcntl(far, F_GETFL) | O_NONBLOCK);
    std::size_t written = 0;
    while (written < replySize) {
        const ssize_t n = send(far, reply + written, replySize - written, MSG_NOSIGNAL);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    if (written < replySize) {
        close(pair[0]);
        close(far);
        return 0;
    }
    // Closing the write side lets the client reach end of stream right after the reply bytes
    // instead of waiting for the time-out.
    shutdown(far, SHUT_WR);

    const std::uint16_t word = choice == 1 ? 700 : 715;
    const int server = zorclient::OpenConnectedForTests(pair[0], word, 0, 3);
    Require(server >= 1, "a slot for the socket");
    switch (choice) {
    case 0:
    case 1: CheckLiveEx(server, replySize); break;
    case 2: CheckLivePlain(server, replySize); break;
    case 3: CheckLogin(server); break;
    case 4: CheckStatus(server); break;
    case 5: CheckName(server); break;
    default: CheckConfig(server); break;
    }
    // Starts at -1, so a state the call never set fails the check.
    zor::TSocketState state = -1;
    ZorClient_State(&state, server);
    Require(state == zor::kSocketConnected || state == zor::kSocketNetworkError || state == zor::kSocketHostUnreachable,
            "the connection is in step or broken off");
    // Closes the client's slots; the far end of the pair is closed separately here.
    ZorClient_CloseAll();
    close(far);
    return 0;
}
