#pragma once
// Where the children of the live streams write (one temporary root per program folder,
// one work folder per stream in it) and which loopback ports they get.
#include "clients/streaming/StreamKey.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace utils {
class ThreadPool;
}

// The system temporary folder; empty when it cannot be told.
std::string GetTempFolder();
// Test runs in parallel would otherwise share one root: a set folder replaces the system's
// for the whole process, an empty optional restores it.
void SetTempFolderOverride(std::optional<std::string> folder);

// "Vantrel_" and the decimal FNV-1a hash of the program folder (with its trailing '/'), so
// that installations in two folders never share a root.
std::string MakeTempRootName();

// "ZORCam_<camera>_<flag>_<flag>_<number>_<format word>".
std::string MakeStreamFolderName(const ffmpeg::StreamKey& key);

// Makes the work folder of a stream started at `utcMilliseconds` and gives its path; empty
// when there is no usable temporary folder. The root is used only when it is a real folder
// owned by us (made or set to 0700): anything planted under its name counts as no folder.
std::string CreateWorkFolder(const ffmpeg::StreamKey& key, std::int64_t utcMilliseconds);

// Removes the temporary root and everything in it, when it is ours.
void RemoveTempRoot();

constexpr std::chrono::microseconds kFolderRemovalDelay{60'000'000};

// Removes the folders on the pool's thread after `delay`, unless the pool stops first.
void ScheduleFolderRemoval(utils::ThreadPool& pool, std::vector<std::string> folders,
                           std::chrono::microseconds delay = kFolderRemovalDelay);

// A port of 50001..65499 that could be bound on 0.0.0.0 just now, going on after the one
// tried last; 0 after 100 failures.
std::uint16_t FindFreePort();
// The counter holds the last port tried; 50000 at start.
void SetPortCounter(std::uint16_t last);
