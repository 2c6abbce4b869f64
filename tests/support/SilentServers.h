#pragma once
// Video servers that take a connection and never send a byte: peers on 127.0.0.1 that nobody
// serves, whose connections the system completes all the same.
#include <memory>
#include <vector>

#include "tests/support/LoopbackPeer.h"

namespace testsupport {

struct SilentServers {
    explicit SilentServers(int count) {
        for (int k = 0; k < count; ++k) {
            peers.push_back(std::make_unique<LoopbackPeer>());
            ports.push_back(peers.back()->Port());
        }
    }
    std::vector<std::unique_ptr<LoopbackPeer>> peers;
    std::vector<int> ports;
};

}  // namespace testsupport
