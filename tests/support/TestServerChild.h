#pragma once
// zor-testserver as a child process, so that what a test does to it is real: a kill ends
// its connections as a crash would, a stop leaves them accepted and silent.
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ChildProcess.h"
#include "tests/support/HttpFetch.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/TestPaths.h"

namespace testsupport {

// A port of 127.0.0.1 that was free a moment ago.
inline std::uint16_t FreeLoopbackPort() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::address_v4::loopback(), 0});
    return probe.local_endpoint().port();
}

class TestServerChild {
public:
    // Starts it on `port` (0: a free one) with `arguments` after the port; Started() once
    // it accepts connections.
    TestServerChild(std::uint16_t port, const std::vector<std::string>& arguments)
        : port_(port != 0 ? port : FreeLoopbackPort()) {
        std::vector<std::string> argv{testsupport::ProgramFolder() + "/zor-testserver", "--port", std::to_string(port_)};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        pid_ = job_.Start(argv);
        started_ = pid_ > 0 && WaitUntil([this] { return CanConnect(port_); }, std::chrono::seconds(10));
    }

    bool Started() const { return started_; }
    std::uint16_t Port() const { return port_; }

    // SIGSTOP, SIGCONT...; only while it has not been killed.
    bool Signal(int signal) const { return pid_ > 0 && !killed_ && ::kill(pid_, signal) == 0; }

    // SIGKILL, then reaped: when this returns its sockets are closed.
    void Kill() {
        job_.Close();
        killed_ = true;
    }

private:
    platform::ChildJob job_;
    std::uint16_t port_;
    int pid_ = 0;
    bool started_ = false;
    bool killed_ = false;
};

}  // namespace testsupport
