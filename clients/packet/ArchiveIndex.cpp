#include "clients/packet/ArchiveIndex.h"

#include "clients/packet/ClientCamera.h"
#include "serverlink/protocol/LittleEndian.h"
#include "serverlink/registry/IZorServerManager.h"

#include <algorithm>
#include <cmath>

namespace zor_stuff {

namespace {

constexpr double kMinutesPerDay = 1440;

}  // namespace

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
    if (!session.allowArchive) return;
    const zor::PacketHeader& h = request.Header();
    // A NaN or an infinite time has no minute count; the cut to 366 days cannot mend it.
    if (!std::isfinite(h.at56) || !std::isfinite(h.at64)) return;
    // +24 is not echoed: it announces the part, and an answer that stops early has none.
    reply.at28 = h.at28;
    reply.at32 = h.at32;
    reply.at36 = h.at36;
    reply.at52 = h.at52;
    reply.at56 = h.at56;
    reply.at64 = h.at64;
    std::int64_t wanted = h.at28;
    const double begin = h.at56;
    double end = h.at64;
    if (begin > end || h.at36 < h.at32) return;
    if (end - begin > kArchiveIndexMaxDays) end = begin + kArchiveIndexMaxDays;
    // At most 366 x 1440 = 527,040, so the count fits every integer below.
    const std::int64_t minutes = static_cast<std::int64_t>(std::ceil((end - begin) * kMinutesPerDay));
    if (minutes == 0 || wanted <= 0) return;
    if (minutes < wanted) {
        wanted = minutes;
        reply.at28 = static_cast<std::int32_t>(wanted);
    }
    reply.at24 = static_cast<std::int32_t>(wanted * 2);

    std::vector<ServerState> servers;
    services.serverManager->GetServerStates(&servers);
    std::vector<std::vector<int>> camerasOfServer(servers.size());  // by position in the server list
    const std::int64_t first = std::max<std::int64_t>(h.at32, 0);
    const std::int64_t last = std::min<std::int64_t>(h.at36, meta::kSessionCameraCount - 1);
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
    std::vector<std::uint16_t> sum(count, 0);
    std::vector<std::uint16_t> buffer(count);
    for (std::size_t position = 0; position < servers.size(); ++position) {
        const int serverId = servers[position].serverId;
        for (const auto& [lo, hi] : ConsecutiveRuns(camerasOfServer[position])) {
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
