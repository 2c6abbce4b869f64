#include "tools/testserver/ServerArguments.h"

#include "tools/testserver/MediaLibrary.h"

#include <boost/filesystem.hpp>

#include <cerrno>
#include <cstdlib>

namespace testserver {

namespace {

constexpr long kCameraIndices = 2048;

bool ReadNumber(const char* text, long low, long high, long& out) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != 0 || errno != 0 || value < low || value > high) return false;
    out = value;
    return true;
}

std::string Wants(const std::string& name, const char* what, long low, long high, const char* value) {
    return name + " wants " + what + " " + std::to_string(low) + ".." + std::to_string(high) + ", not \"" + value +
           "\"";
}

}  // namespace

std::string ParseServerArguments(int argc, char** argv, ServerOptions& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool named = arg.size() > 1 && arg[0] == '-';
        if (!named) {
            if (!options.jpegFolder.empty()) return "one picture folder only, not also \"" + arg + "\"";
            options.jpegFolder = arg;
            continue;
        }
        if (arg != "--port" && arg != "--password" && arg != "--cameras" && arg != "--first" && arg != "--fixtures")
            return "unknown argument " + arg;
        if (i + 1 >= argc) return arg + " wants a value";
        const char* value = argv[++i];
        long number = 0;
        if (arg == "--port") {
            if (!ReadNumber(value, 0, 65535, number)) return Wants(arg, "a port", 0, 65535, value);
            options.port = static_cast<std::uint16_t>(number);
        } else if (arg == "--password") {
            options.password = value;
        } else if (arg == "--cameras") {
            if (!ReadNumber(value, 1, 128, number)) return Wants(arg, "a camera count", 1, 128, value);
            options.cameraCount = static_cast<int>(number);
        } else if (arg == "--first") {
            if (!ReadNumber(value, 0, kCameraIndices - 1, number))
                return Wants(arg, "a camera index", 0, kCameraIndices - 1, value);
            options.firstCamera = static_cast<int>(number);
        } else {
            options.fixturesFolder = value;
        }
    }
    // Camera numbers run 1..2048 on the gateway's side.
    if (options.firstCamera + options.cameraCount > kCameraIndices)
        return "--first " + std::to_string(options.firstCamera) + " with --cameras " +
               std::to_string(options.cameraCount) + " goes past camera " + std::to_string(kCameraIndices);
    return {};
}

std::string CheckServerFolders(const ServerOptions& options) {
    boost::system::error_code error;
    if (!options.jpegFolder.empty() && !boost::filesystem::is_directory(options.jpegFolder, error))
        return "the picture folder " + options.jpegFolder + " does not exist";
    if (!boost::filesystem::is_directory(options.fixturesFolder, error))
        return "the fixtures folder " + options.fixturesFolder + " does not exist";
    MediaLibrary media(options.fixturesFolder, options.jpegFolder);
    if (!options.jpegFolder.empty() && media.FolderJpegCount() == 0)
        return "the picture folder " + options.jpegFolder + " holds no usable JPEG (.jpg or .jpeg, at most 16 MiB)";
    if (!media.HasCodedVideo())
        return "the fixtures folder " + options.fixturesFolder + " holds no coded video under video/";
    return {};
}

}  // namespace testserver
