/*
 * Answers the archive index request: for a time range and a camera range, it reads each server's
 * per-minute index words and ORs them into one word per minute. The session's cameras are mapped
 * to server cameras and grouped by their server's position in the server list. Each server's
 * cameras are joined into runs of consecutive numbers, so one ReadIndexDia call covers a whole
 * run. The reply header is written twice: first with the request's fields echoed, then, once the
 * range is usable, with the clipped minute count and the part length in bytes.
 */
#include "clients/packet/ArchiveIndex.h"

#include "clients/packet/ClientCamera.h"
#include "serverlink/protocol/HeaderViews.h"
#include "serverlink/protocol/LittleEndian.h"
#include "serverlink/registry/IZorServerManager.h"

#include <algorithm>
#include <cmath>

namespace zor_stuff {

namespace {

constexpr double kMinutesPerDay = 1440;

}  // namespace

// Example: {5, 3, 4, 9, 9} becomes {3, 4, 5, 9}, which gives the runs (3, 5) and (9, 9); an empty
// list gives no runs.
std::vector<std::pair<int, int>> ConsecutiveRuns(std::vector<int> cameras) {
    std::sort(cameras.begin(), cameras.end());
    cameras.erase(std::unique(cameras.begin(), cameras.end()), cameras.end());
    std::vector<std::pair<int, int>> runs;
    for (int camera : cameras) {
        if (!runs.empty() && runs.back().second + 1 == camera)
            runs.back().second = camera;
        else
            runs.emplace_back(camera, camera);
    }
    return runs;
}

void HandleArchiveIndex(const PacketRequest& request, zor::PacketHeader& reply, meta::SessionInfo& session,
                        const PacketServices& services) {
    // Without the archive right the reply header is left as it came.
    if (!session.allowArchive) return;
    const auto ask = zor::ReadView<zor::ArchiveIndexRequest>(request.Header());
    // A NaN or an infinite time has no minute count; the cut to 366 days cannot mend it.
    if (!std::isfinite(ask.begin) || !std::isfinite(ask.end)) return;
    // The part length is not echoed: an answer that stops early has no part. The first camera
    // goes back where a video server puts the word that the client's call returns.
    zor::ArchiveIndexReply answer;
    answer.minuteCount = ask.minuteCount;
    answer.result = ask.firstCamera;
    answer.lastCamera = ask.lastCamera;
    answer.passedBack52 = ask.passedBack52;
    answer.begin = ask.begin;
    answer.end = ask.end;
    zor::WriteView(reply, answer);
    std::int64_t wanted = ask.minuteCount;
    const double begin = ask.begin;
    double end = ask.end;
    // A reversed time or camera range ends here with the echoed header, and the reply body is not
    // touched.
    if (begin > end || ask.lastCamera < ask.firstCamera) return;
    if (end - begin > kArchiveIndexMaxDays) end = begin + kArchiveIndexMaxDays;
    // At most 366 x 1440 = 527,040, so the count fits every integer below.
    const std::int64_t minutes = static_cast<std::int64_t>(std::ceil((end - begin) * kMinutesPerDay));
    if (minutes == 0 || wanted <= 0) return;
    // Example: 1000 asked over 720 minutes gives 720 words and a part length of 1440 bytes.
    wanted = std::min(wanted, minutes);
    answer.minuteCount = static_cast<std::int32_t>(wanted);
    answer.partLength = static_cast<std::int32_t>(wanted * 2);
    zor::WriteView(reply, answer);

    std::vector<ServerState> servers;
    services.serverManager->GetServerStates(&servers);
    std::vector<std::vector<int>> camerasOfServer(servers.size());  // by position in the server list
    const std::int64_t first = std::max<std::int64_t>(ask.firstCamera, 0);
    const std::int64_t last = std::min<std::int64_t>(ask.lastCamera, meta::kSessionCameraCount - 1);
    // Client camera numbers are index + 1. A camera the session may not view, or that no server
    // with cameras holds, is left out; otherwise the first server whose range holds it takes it,
    // numbered from 1 within that server.
    for (std::int64_t index = first; index <= last; ++index) {
        const int camera = ViewableServerCamera(session, index + 1);
        if (camera < 0) continue;
        for (std::size_t k = 0; k < servers.size(); ++k) {
            const ServerState& server = servers[k];
            if (server.cameraCount != 0 && server.firstCamera <= camera && camera <= server.lastCamera) {
                camerasOfServer[k].push_back(camera - server.firstCamera + 1);
                break;
            }
        }
    }

    const std::size_t count = static_cast<std::size_t>(minutes);
    // The sum spans every minute of the range even when fewer were asked for; only the first
    // wanted words go into the body.
    std::vector<std::uint16_t> sum(count, 0);
    std::vector<std::uint16_t> buffer(count);
    for (std::size_t position = 0; position < servers.size(); ++position) {
        const int serverId = servers[position].serverId;
        for (const auto& [lo, hi] : ConsecutiveRuns(camerasOfServer[position])) {
            // Cleared before each read, so words left from an earlier run are not ORed in again.
            std::fill(buffer.begin(), buffer.end(), 0);
            services.serverManager->ReadIndexDia(serverId, lo, hi, end, begin, buffer.data(),
                                                 static_cast<int>(count));
            for (std::size_t i = 0; i < count; ++i) sum[i] = static_cast<std::uint16_t>(sum[i] | buffer[i]);
        }
    }
    std::vector<std::uint8_t>& body = session.Packet().replyBody;
    body.resize(static_cast<std::size_t>(wanted) * 2);
    for (std::size_t i = 0; i < static_cast<std::size_t>(wanted); ++i)
        zor::WriteLE<std::uint16_t>(body.data() + 2 * i, sum[i]);
}

}  // namespace zor_stuff
