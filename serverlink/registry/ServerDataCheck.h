#pragma once
// The test a server's information reply must pass before its camera range is used: the
// range drives loops and indexes the 128-entry per-camera tables (camera - 1 - first) and
// the 2048-entry tables of the registry.
#include "serverlink/protocol/ZorRecords.h"

// 0 <= first <= last <= 2047, last - first < 128 and 0 <= count <= last - first + 1.
bool IsUsableServerData(const zor::TServerData& info);
