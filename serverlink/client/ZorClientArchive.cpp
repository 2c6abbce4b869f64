// The archive of every connected server, read as one: open, close, range, seek, and frame
// by frame from the server whose next frame is the earliest (or, backwards, the latest).
//
// The requests that go to every server go to them all at once, each on a thread of its own
// with its connection held, and their answers are weighed in index order afterwards, as one
// server after another would have given them: a server that is slow or silent costs the call
// its own wait once, not once per such server, and no other server's exchange waits for it.
// A server takes part only once a login has been answered on its connection and its
// information is in: until then it has no cameras whose archive anyone could read, and a new
// connection's first exchanges (the login and load of a repair, a reconnect or the start) may
// wait out the link's time-out.
// The archive lock guards only the positions; it is never held through an exchange.
#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "serverlink/client/ZorClientExchange.h"
#include "serverlink/client/ZorClientFunctions.h"

using namespace zorclient;

namespace {

constexpr double kNoArchiveTime = 99999.0;
constexpr double kOneMillisecond = 1.0 / 86'400'000.0;
// The camera-selection mask of the frame reads has one flag per camera index.
constexpr std::int64_t kSelectionMaskSize = 2048;

using ArchiveLock = std::lock_guard<std::mutex>;

bool ArchiveReady(const TServerDM& record) {
    return record.State() == zor::kSocketConnected && record.LoggedIn() && !record.IsLoading();
}

// Runs visit(k, record) for each of `records` that can take part once its connection is held,
// all at once: the first on the calling thread, the others on threads of their own (on the
// calling thread too when no thread can be had). Returns when every visit has ended; what a
// visit threw is thrown here.
template <typename Visit>
void VisitAtOnce(const std::vector<TServerDM*>& records, Visit visit) {
    std::vector<std::exception_ptr> faults(records.size());
    const auto run = [&](std::size_t k) {
        try {
            const HeldServer held = HeldServer::IfConnected(records[k]);
            if (held && ArchiveReady(*held)) visit(k, *held);
        } catch (...) {
            faults[k] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(records.size());
    for (std::size_t k = 1; k < records.size(); ++k) {
        try {
            threads.emplace_back(run, k);
        } catch (const std::system_error&) {
            run(k);
        }
    }
    if (!records.empty()) run(0);
    for (std::thread& thread : threads) thread.join();
    for (const std::exception_ptr& fault : faults)
        if (fault) std::rethrow_exception(fault);
}

// The used records that can take part now, in index order; or the one at
// `server` when it is given (1..highest), so that one server can be asked alone.
std::vector<TServerDM*> ConnectedRecords(ClientState& client, std::optional<int> server = std::nullopt) {
    std::vector<TServerDM*> records;
    if (server) {
        if (TServerDM* record = RecordAt(client, *server)) records.push_back(record);
    } else {
        records = Records(client);
    }
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [](const TServerDM* r) { return !ArchiveReady(*r); }),
                  records.end());
    return records;
}

// Asks each of the servers with a bare request; `answered` decides what counts as an answer.
// 1 when one did.
template <typename Answered>
int AskEach(const std::vector<TServerDM*>& records, int archiveType, zor::ArchiveOp op, Answered answered) {
    const std::optional<std::uint16_t> command = zor::ArchiveCommand(archiveType, op);
    if (!command) return 0;
    std::vector<std::uint8_t> yes(records.size(), 0);
    VisitAtOnce(records, [&](std::size_t k, TServerDM& record) {
        yes[k] = answered(Exchange(record, NewRequest(record, *command)), record.replyHeader) ? 1 : 0;
    });
    return std::find(yes.begin(), yes.end(), 1) != yes.end() ? 1 : 0;
}

bool Opened(Reply reply, const zor::PacketHeader& header) {
    return reply == Reply::Matching && zor::ReadView<zor::ArchiveOpenReply>(header).result != 0;
}

// Each server is asked with the starting range, since all are asked at once; a server's
// answer is its own range, which the smaller begin and the larger end then take in.
int GetInfo(const std::vector<TServerDM*>& records, int archiveType, double* begin, double* end) {
    const std::optional<std::uint16_t> command = zor::ArchiveCommand(archiveType, zor::ArchiveOp::Info);
    double earliest = kNoArchiveTime;
    double latest = 0.0;
    if (begin) *begin = earliest;
    if (end) *end = latest;
    if (!command) return 0;
    std::vector<std::optional<zor::ArchiveInfo>> ranges(records.size());
    VisitAtOnce(records, [&](std::size_t k, TServerDM& record) {
        zor::PacketHeader request = NewRequest(record, *command);
        zor::WriteView(request, zor::ArchiveInfo{kNoArchiveTime, 0.0});
        if (Exchange(record, request) == Reply::Matching) ranges[k] = zor::ReadView<zor::ArchiveInfo>(record.replyHeader);
    });
    bool answered = false;
    for (const auto& range : ranges) {
        if (!range) continue;
        earliest = std::min(earliest, range->begin);
        latest = std::max(latest, range->end);
        answered = true;
    }
    if (begin) *begin = earliest;
    if (end) *end = latest;
    return answered ? 1 : 0;
}

// The selection flags of a read as the server is sent them: one byte for each of its cameras,
// from its first camera index on.
void SelectionOf(const zor::TServerData& data, const bool* cameraFlags, std::vector<std::uint8_t>& selection) {
    const std::int64_t first = data.firstCamera;
    const std::int64_t count = std::clamp<std::int64_t>(data.cameraCount, 0, kSelectionMaskSize);
    selection.assign(static_cast<std::size_t>(count), 0);
    for (std::int64_t k = 0; k < count; ++k) {
        const std::int64_t index = first + k;
        if (cameraFlags && index >= 0 && index < kSelectionMaskSize && cameraFlags[index]) selection[k] = 1;
    }
}

// The server taking part whose archive time of `type` comes first in the read's direction
// (the lowest index on a tie), and that time; null when none has data. A server none of whose
// cameras the read selects is passed over: it could only answer that it has no frame, and a
// read of another server's cameras must not wait on it. Under the archive lock.
std::pair<TServerDM*, double> ChooseServer(const std::vector<TServerDM*>& records, std::size_t type, bool forward,
                                           const bool* cameraFlags) {
    TServerDM* found = nullptr;
    double chosenTime = forward ? kNoArchiveTime : 0.0;
    std::vector<std::uint8_t> selection;
    for (TServerDM* record : records) {
        if (!ArchiveReady(*record) || !record->archiveDataFlags[type]) continue;
        const double at = record->archiveTimes[type];
        if (!(forward ? at < chosenTime : at > chosenTime)) continue;
        if (cameraFlags) {
            SelectionOf(record->ServerData(), cameraFlags, selection);
            if (std::find(selection.begin(), selection.end(), 1) == selection.end()) continue;
        }
        found = record;
        chosenTime = at;
    }
    return {found, chosenTime};
}

int ReadFrame(bool forward, int archiveType, int value, int* camera, const bool* cameraFlags, int* extra,
              double* time, void* bufferB, int* lengthB, void* bufferA, int* lengthA) {
    const auto command = zor::ArchiveCommand(archiveType, forward ? zor::ArchiveOp::NextFrame : zor::ArchiveOp::PrevFrame);
    if (!command || !camera || !extra || !time || !lengthB || !lengthA) return -1;
    const auto type = static_cast<std::size_t>(archiveType);
    ClientState& client = Client();
    const std::vector<TServerDM*> records = Records(client);

    // A server's archive time and data flag change only with its connection held, so the
    // choice made again once the chosen connection is held stands until this read is done;
    // when another read or a find moved it meanwhile, the choice is made anew. A read thus
    // waits only for the server it reads from.
    HeldServer chosen;
    double chosenTime = 0.0;
    for (;;) {
        TServerDM* found = nullptr;
        {
            ArchiveLock hold(client.archiveLock);
            std::tie(found, chosenTime) = ChooseServer(records, type, forward, cameraFlags);
        }
        if (!found) return -1;
        chosen = HeldServer::IfConnected(found);
        ArchiveLock hold(client.archiveLock);
        const auto [again, at] = ChooseServer(records, type, forward, cameraFlags);
        if (chosen && again == found && at == chosenTime) {
            client.archivePositions[type].store(chosenTime);
            break;
        }
        chosen = HeldServer();
    }

    std::vector<std::uint8_t>& selection = chosen->scratch;
    SelectionOf(chosen->ServerData(), cameraFlags, selection);
    zor::PacketHeader request = NewRequest(*chosen, *command);
    zor::ArchiveFrameRequest ask;
    ask.time = *time;
    ask.cameraCount = static_cast<std::int32_t>(selection.size());
    ask.largestFrameSize = value;
    ask.camera = *camera;
    ask.flags = *extra;
    ask.blockLength = *lengthB;
    ask.pictureLength = *lengthA;
    zor::WriteView(request, ask);
    if (Exchange(*chosen, request, {{selection.data(), selection.size()}}) != Reply::Matching) return -1;
    const auto reply = zor::ReadView<zor::ArchiveFrameReply>(chosen->replyHeader);

    // A frame part that does not fit its buffer is read and dropped; the frame is lost,
    // the stream stays in step.
    const std::size_t capacityA = bufferA ? SizeArgument(*lengthA) : 0;
    const std::size_t capacityB = bufferB ? SizeArgument(*lengthB) : 0;
    const bool fits = reply.pictureLength <= static_cast<std::int64_t>(capacityA) &&
                      reply.blockLength <= static_cast<std::int64_t>(capacityB);
    if (!ReadPart(*chosen, reply.pictureLength, fits ? bufferA : nullptr, capacityA)) return -1;
    if (!ReadPart(*chosen, reply.blockLength, fits ? bufferB : nullptr, capacityB)) return -1;

    ArchiveLock hold(client.archiveLock);
    chosen->archiveTimes[type] = reply.time;
    *camera = reply.camera;
    *extra = reply.flags;
    if (!fits) return -1;
    if (reply.present != 0) {
        *lengthA = std::max(reply.pictureLength, 0);
        *lengthB = std::max(reply.blockLength, 0);
        *time = reply.time;
        if (forward && chosenTime <= 0.0) client.archivePositions[type].store(reply.time - kOneMillisecond);
        if (!forward && chosenTime >= kNoArchiveTime)
            client.archivePositions[type].store(reply.time + kOneMillisecond);
    } else {
        *lengthA = 0;
        *lengthB = 0;
        chosen->archiveDataFlags[type] = 0;
    }
    return 1;
}

}  // namespace

int ZorClient_Arch_Open(int archiveType) {
    return AskEach(ConnectedRecords(Client()), archiveType, zor::ArchiveOp::Open, Opened);
}

int ZorClient_Arch_OpenAt(int server, int archiveType) {
    return AskEach(ConnectedRecords(Client(), server), archiveType, zor::ArchiveOp::Open, Opened);
}

int ZorClient_Arch_Close(int archiveType) {
    return AskEach(ConnectedRecords(Client()), archiveType, zor::ArchiveOp::Close,
                   [](Reply reply, const zor::PacketHeader&) { return reply == Reply::Matching || reply == Reply::Foreign; });
}

int ZorClient_Arch_GetInfo(int archiveType, double* begin, double* end) {
    return GetInfo(ConnectedRecords(Client()), archiveType, begin, end);
}

int ZorClient_Arch_GetInfoAt(int server, int archiveType, double* begin, double* end) {
    return GetInfo(ConnectedRecords(Client(), server), archiveType, begin, end);
}

int ZorClient_SetServerLoading(int server, bool loading) {
    TServerDM* record = RecordAt(Client(), server);
    if (!record) return -1;
    record->SetLoading(loading);
    return 1;
}

double ZorClient_Arch_GetCurrent(int archiveType) {
    if (archiveType < 0 || archiveType >= zor::kArchiveTypeCount) return 0.0;
    return Client().archivePositions[static_cast<std::size_t>(archiveType)].load();
}

int ZorClient_Arch_FindData(int archiveType, double time, bool forward) {
    const std::optional<std::uint16_t> command = zor::ArchiveCommand(archiveType, zor::ArchiveOp::Find);
    if (!command) return -1;
    const auto type = static_cast<std::size_t>(archiveType);
    ClientState& client = Client();
    const std::vector<TServerDM*> records = ConnectedRecords(client);
    const double start = forward ? kNoArchiveTime : 0.0;
    std::vector<std::optional<zor::ArchiveFindReply>> found(records.size());
    VisitAtOnce(records, [&](std::size_t k, TServerDM& record) {
        {
            ArchiveLock hold(client.archiveLock);
            record.archiveTimes[type] = start;
            record.archiveDataFlags[type] = 0;
        }
        zor::PacketHeader request = NewRequest(record, *command);
        zor::WriteView(request, zor::ArchiveFindRequest{time, forward ? 1 : 0});
        if (Exchange(record, request) != Reply::Matching) return;
        const auto reply = zor::ReadView<zor::ArchiveFindReply>(record.replyHeader);
        if (reply.result < 0) return;
        ArchiveLock hold(client.archiveLock);
        record.archiveDataFlags[type] = 1;
        record.archiveTimes[type] = reply.timeFound;
        found[k] = reply;
    });
    double closest = start;
    int result = -1;
    for (const auto& reply : found) {
        if (!reply) continue;
        result = std::max(result, reply->result);
        if (std::fabs(time - closest) > std::fabs(time - reply->timeFound)) closest = reply->timeFound;
    }
    client.archivePositions[type].store(closest);
    return result;
}

int ZorClient_Arch_ReadNextAJPG(int archiveType, int value, int* camera, const bool* cameraFlags, int* extra,
                                double* time, void* bufferB, int* lengthB, void* bufferA, int* lengthA) {
    return ReadFrame(true, archiveType, value, camera, cameraFlags, extra, time, bufferB, lengthB, bufferA, lengthA);
}

int ZorClient_Arch_ReadPrevAJPG(int archiveType, int value, int* camera, const bool* cameraFlags, int* extra,
                                double* time, void* bufferB, int* lengthB, void* bufferA, int* lengthA) {
    return ReadFrame(false, archiveType, value, camera, cameraFlags, extra, time, bufferB, lengthB, bufferA, lengthA);
}
