/*
 * Turns the command line into ServerOptions and ProgramSwitches one argument at a time and stops
 * at the first refusal, returning its reason. An argument without a leading dash is the picture
 * folder, --jpeg and --silent set switches, and every other known name consumes the next argument
 * as its value. CheckServerFolders then probes both folders through a MediaLibrary, so that a
 * server is not started on folders it cannot serve from.
 */
#include "tools/testserver/ServerArguments.h"

#include "tools/WholeNumber.h"
#include "tools/testserver/MediaLibrary.h"

#include <boost/filesystem.hpp>

#include <cstdlib>

namespace testserver {

namespace {

// Camera indices run 0..2047 across all servers.
constexpr long kCameraIndices = 2048;
// Ten minutes: far past any client's receive time-out, so every wait a test wants fits.
constexpr long kLongestReplyDelayMs = 600000;
// One byte a second is the slowest trickle worth trying; ten million a second is past loopback's
// need for a slow link.
constexpr long kFastestTrickle = 10000000;

// Produces, for example: --port wants a port 0..65535, not "x".
std::string Wants(const std::string& name, const char* what, long low, long high, const char* value) {
    return name + " wants " + what + " " + std::to_string(low) + ".." + std::to_string(high) + ", not \"" + value +
           "\"";
}

}  // namespace

std::string ParseServerArguments(int argc, char** argv, ServerOptions& options, ProgramSwitches& switches) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" is not counted as named, so it is taken as the picture folder.
        const bool named = arg.size() > 1 && arg[0] == '-';
        if (!named) {
            // A second positional argument is refused rather than replacing the first.
            if (!options.jpegFolder.empty()) return "one picture folder only, not also \"" + arg + "\"";
            options.jpegFolder = arg;
            continue;
        }
        if (arg == "--jpeg") {
            switches.jpegOnly = true;
            continue;
        }
        if (arg == "--silent") {
            switches.silent = true;
            continue;
        }
        // The name is checked before its value is taken, so an unknown name is reported as unknown
        // even when it is the last argument.
        if (arg != "--port" && arg != "--password" && arg != "--cameras" && arg != "--first" && arg != "--fixtures" &&
            arg != "--frame-seconds" && arg != "--stall-live" && arg != "--reply-delay-ms" &&
            arg != "--trickle-bytes-per-second")
            return "unknown argument " + arg;
        if (i + 1 >= argc) return arg + " wants a value";
        // Advancing i here makes the loop skip the value.
        const char* value = argv[++i];
        if (arg == "--port") {
            const auto number = tools::ReadWholeNumber(value, 0, 65535);
            if (!number) return Wants(arg, "a port", 0, 65535, value);
            options.port = static_cast<std::uint16_t>(*number);
        } else if (arg == "--password") {
            options.password = value;
        } else if (arg == "--cameras") {
            const auto number = tools::ReadWholeNumber(value, 1, 128);
            if (!number) return Wants(arg, "a camera count", 1, 128, value);
            options.cameraCount = static_cast<int>(*number);
        } else if (arg == "--first") {
            const auto number = tools::ReadWholeNumber(value, 0, kCameraIndices - 1);
            if (!number) return Wants(arg, "a camera index", 0, kCameraIndices - 1, value);
            options.firstCamera = static_cast<int>(*number);
        } else if (arg == "--frame-seconds") {
            char* end = nullptr;
            const double seconds = std::strtod(value, &end);
            // The whole text must be consumed. The negated range test also rejects NaN, since
            // every comparison with NaN is false.
            if (end == value || *end != 0 || !(seconds >= 0.001 && seconds <= 1e9))
                return arg + " wants seconds 0.001..1e9, not \"" + value + "\"";
            options.frameSeconds = seconds;
        } else if (arg == "--reply-delay-ms") {
            const auto number = tools::ReadWholeNumber(value, 0, kLongestReplyDelayMs);
            if (!number) return Wants(arg, "milliseconds", 0, kLongestReplyDelayMs, value);
            switches.replyDelayMs = *number;
        } else if (arg == "--trickle-bytes-per-second") {
            const auto number = tools::ReadWholeNumber(value, 1, kFastestTrickle);
            if (!number) return Wants(arg, "bytes a second", 1, kFastestTrickle, value);
            options.trickleBytesPerSecond = static_cast<long>(*number);
        } else if (arg == "--stall-live") {
            switches.stallReport = value;
        } else {
            // Only --fixtures reaches this branch.
            options.fixturesFolder = value;
        }
    }
    // Camera numbers run 1..2048 on the gateway's side.
    if (options.firstCamera + options.cameraCount > kCameraIndices)
        return "--first " + std::to_string(options.firstCamera) + " with --cameras " +
               std::to_string(options.cameraCount) + " goes past camera " + std::to_string(kCameraIndices);
    // Empty means accepted: --first 2040 with --cameras 8 reaches exactly 2048 and passes.
    return {};
}

// The error_code overloads make a missing or unreadable path yield false instead of throwing.
std::string CheckServerFolders(const ServerOptions& options) {
    boost::system::error_code error;
    if (!options.jpegFolder.empty() && !boost::filesystem::is_directory(options.jpegFolder, error))
        return "the picture folder " + options.jpegFolder + " does not exist";
    if (!boost::filesystem::is_directory(options.fixturesFolder, error))
        return "the fixtures folder " + options.fixturesFolder + " does not exist";
    // The library is built only to count what it can find in the folders.
    MediaLibrary media(options.fixturesFolder, options.jpegFolder);
    if (!options.jpegFolder.empty() && media.FolderJpegCount() == 0)
        return "the picture folder " + options.jpegFolder + " holds no usable JPEG (.jpg or .jpeg, at most 16 MiB)";
    // Coded video is required even when a picture folder is given.
    if (!media.HasCodedVideo())
        return "the fixtures folder " + options.fixturesFolder + " holds no coded video under video/";
    return {};
}

}  // namespace testserver
