// The archive of every connected server, read as one: open, close, range, seek, and frame
// by frame from the server whose next frame is the earliest (or, backwards, the latest).
#include <algorithm>
#include <cmath>
#include <optional>

#include "serverlink/client/ZorClientExchange.h"
#include "serverlink/client/ZorClientFunctions.h"

using namespace zorclient;

namespace {

constexpr double kNoArchiveTime = 99999.0;
constexpr double kOneMillisecond = 1.0 / 86'400'000.0;
// The camera-selection mask of the frame reads has one flag per camera index.
constexpr std::int64_t kSelectionMaskSize = 2048;

// Each connected server in index order, its connection held while it is visited.
// Called with the archive lock held.
template <typename Visit>
void ForEachConnected(ClientState& client, Visit visit) {
    for (TServerDM* found : Records(client))
        if (const HeldServer record = HeldServer::IfConnected(found)) visit(*record);
}

// Asks every connected server; `answered` decides what counts as an answer. 1 when one did.
template <typename Answered>
int AskEveryServer(int archiveType, zor::ArchiveOp op, Answered answered) {
    const std::optional<std::uint16_t> command = zor::ArchiveCommand(archiveType, op);
    if (!command) return 0;
    ClientState& client = Client();
    std::lock_guard<std::mutex> hold(client.archiveLock);
    bool any = false;
    ForEachConnected(client, [&](TServerDM& record) {
        if (answered(Exchange(record, NewRequest(record, *command)), record.replyHeader)) any = true;
    });
    return any ? 1 : 0;
}

int ReadFrame(bool forward, int archiveType, int value, int* camera, const bool* cameraFlags, int* extra,
              double* time, void* bufferB, int* lengthB, void* bufferA, int* lengthA) {
    const auto command = zor::ArchiveCommand(archiveType, forward ? zor::ArchiveOp::NextFrame : zor::ArchiveOp::PrevFrame);
    if (!command || !camera || !extra || !time || !lengthB || !lengthA) return -1;
    const auto type = static_cast<std::size_t>(archiveType);
    ClientState& client = Client();
    std::lock_guard<std::mutex> hold(client.archiveLock);

    // The positions are the archive lock's: the choice needs no connection held.
    TServerDM* found = nullptr;
    double chosenTime = forward ? kNoArchiveTime : 0.0;
    for (TServerDM* record : Records(client)) {
        if (record->State() != zor::kSocketConnected || !record->archiveDataFlags[type]) continue;
        const double at = record->archiveTimes[type];
        if (forward ? at < chosenTime : at > chosenTime) {
            found = record;
            chosenTime = at;
        }
    }
    const HeldServer chosen = HeldServer::IfConnected(found);
    if (!chosen) return -1;
    client.archivePositions[type].store(chosenTime);

    const zor::TServerData data = chosen->ServerData();
    const std::int64_t first = data.firstCamera;
    const std::int64_t count = std::clamp<std::int64_t>(data.cameraCount, 0, kSelectionMaskSize);
    std::vector<std::uint8_t>& selection = chosen->scratch;
    selection.assign(static_cast<std::size_t>(count), 0);
    for (std::int64_t k = 0; k < count; ++k) {
        const std::int64_t index = first + k;
        if (cameraFlags && index >= 0 && index < kSelectionMaskSize && cameraFlags[index]) selection[k] = 1;
    }
    zor::PacketHeader request = NewRequest(*chosen, *command);
    zor::ArchiveFrameRequest ask;
    ask.time = *time;
    ask.cameraCount = static_cast<std::int32_t>(count);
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
    return AskEveryServer(archiveType, zor::ArchiveOp::Open, [](Reply reply, const zor::PacketHeader& header) {
        return reply == Reply::Matching && zor::ReadView<zor::ArchiveOpenReply>(header).result != 0;
    });
}

int ZorClient_Arch_Close(int archiveType) {
    return AskEveryServer(archiveType, zor::ArchiveOp::Close, [](Reply reply, const zor::PacketHeader&) {
        return reply == Reply::Matching || reply == Reply::Foreign;
    });
}

int ZorClient_Arch_GetInfo(int archiveType, double* begin, double* end) {
    const std::optional<std::uint16_t> command = zor::ArchiveCommand(archiveType, zor::ArchiveOp::Info);
    double earliest = kNoArchiveTime;
    double latest = 0.0;
    if (begin) *begin = earliest;
    if (end) *end = latest;
    if (!command) return 0;
    ClientState& client = Client();
    std::lock_guard<std::mutex> hold(client.archiveLock);
    bool answered = false;
    ForEachConnected(client, [&](TServerDM& record) {
        zor::PacketHeader request = NewRequest(record, *command);
        zor::WriteView(request, zor::ArchiveInfo{earliest, latest});
        if (Exchange(record, request) != Reply::Matching) return;
        const auto range = zor::ReadView<zor::ArchiveInfo>(record.replyHeader);
        earliest = std::min(earliest, range.begin);
        latest = std::max(latest, range.end);
        answered = true;
    });
    if (begin) *begin = earliest;
    if (end) *end = latest;
    return answered ? 1 : 0;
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
    std::lock_guard<std::mutex> hold(client.archiveLock);
    const double start = forward ? kNoArchiveTime : 0.0;
    double closest = start;
    int result = -1;
    ForEachConnected(client, [&](TServerDM& record) {
        record.archiveTimes[type] = start;
        record.archiveDataFlags[type] = 0;
        zor::PacketHeader request = NewRequest(record, *command);
        zor::WriteView(request, zor::ArchiveFindRequest{time, forward ? 1 : 0});
        if (Exchange(record, request) != Reply::Matching) return;
        const auto reply = zor::ReadView<zor::ArchiveFindReply>(record.replyHeader);
        if (reply.result < 0) return;
        const double found = reply.timeFound;
        record.archiveDataFlags[type] = 1;
        record.archiveTimes[type] = found;
        result = std::max(result, reply.result);
        if (std::fabs(time - closest) > std::fabs(time - found)) closest = found;
    });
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
