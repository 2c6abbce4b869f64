#pragma once
// Keeps the live streams of one test process apart from every other process: the stream
// runner empties its temporary root when it starts and stops, and that root is shared by
// all processes of one program folder (the sibling tests of one test program, run side by
// side); their children also count loopback ports from the same start.
#include "clients/streaming/StreamFolders.h"

#include <unistd.h>

#include <string>

namespace testsupport {

class StreamSandbox {
public:
    explicit StreamSandbox(const std::string& root) {
        SetTempFolderOverride(root);
        SetPortCounter(static_cast<std::uint16_t>(50000 + (getpid() % 1500) * 10));
    }
    ~StreamSandbox() { SetTempFolderOverride(std::nullopt); }
    StreamSandbox(const StreamSandbox&) = delete;
    StreamSandbox& operator=(const StreamSandbox&) = delete;
};

}  // namespace testsupport
