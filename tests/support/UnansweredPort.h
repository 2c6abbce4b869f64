#pragma once
// A port on 127.0.0.1 whose connects stay pending, as connects to a host that does not
// answer do: a listener whose socket filter drops every packet that reaches it, the
// handshake's first one included. Nothing leaves the loopback and nothing fills a backlog.
// Some systems refuse socket filters to users other than root: the port is then not Ready,
// and a test that needs it is skipped.
#include <linux/filter.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/FreePorts.h"

namespace testsupport {

class UnansweredPort {
public:
    static constexpr const char* kUnavailable =
        "this system refuses the socket filter that makes a connect wait on loopback";

    UnansweredPort() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sock_filter dropAll[] = {BPF_STMT(BPF_RET | BPF_K, 0)};
        const sock_fprog program{1, dropAll};
        // The filter goes on before the listen, so that no handshake gets through first.
        if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            setsockopt(fd_, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0 || listen(fd_, 16) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~UnansweredPort() {
        if (fd_ >= 0) close(fd_);
    }
    UnansweredPort(const UnansweredPort&) = delete;
    UnansweredPort& operator=(const UnansweredPort&) = delete;

    bool Ready() const { return fd_ >= 0; }
    int Port() const { return detail::BoundPort(fd_); }

    // Whether a connect to the port has sent its first packet and waits for an answer (a
    // socket in SYN-SENT towards it, as the kernel's table shows).
    bool HasPendingConnect() const {
        std::ifstream table("/proc/net/tcp");
        std::string line;
        std::getline(table, line);  // the column names
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const auto colon = remote.find(':');
            if (colon == std::string::npos || state != "02") continue;
            if (std::stoi(remote.substr(colon + 1), nullptr, 16) == Port()) return true;
        }
        return false;
    }

private:
    int fd_ = -1;
};

}  // namespace testsupport
