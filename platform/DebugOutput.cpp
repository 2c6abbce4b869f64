/*
 * Scans /proc/self/status for the tracer's pid on every call, and writes and flushes the text only
 * when one is attached.
 */
#include "platform/DebugOutput.h"

#include <cstdio>
#include <fstream>

namespace platform {
namespace {

bool IsTraced() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // A pid of 0 has no digit from 1 to 9, so only a non-zero tracer counts; an unreadable
        // file reads as not traced.
        if (line.rfind("TracerPid:", 0) == 0) return line.find_first_of("123456789") != std::string::npos;
    }
    return false;
}

}  // namespace

void WriteDebugOutput(const std::string& text) {
    if (!IsTraced()) return;
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace platform
