#pragma once
// Command 0x0036: which minutes of a time range hold archive, for a range of cameras, as
// one 16-bit word per minute ORed over the servers that hold those cameras.
#include "clients/packet/PacketRequest.h"
#include "clients/packet/PacketServices.h"
#include "clients/session/SessionInfo.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace zor_stuff {

// The longest range one request may cover, in days; a longer one is cut at its end.
constexpr double kArchiveIndexMaxDays = 366;

// Sorted, distinct camera numbers joined into ranges of consecutive numbers.
std::vector<std::pair<int, int>> ConsecutiveRuns(std::vector<int> cameras);

void HandleArchiveIndex(const PacketRequest& request, zor::PacketHeader& reply, meta::SessionInfo& session,
                        const PacketServices& services);

}  // namespace zor_stuff
