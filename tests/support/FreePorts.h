#pragma once
// Consecutive free TCP ports on 127.0.0.1, for servers that listen on a run of ports.
// Another program can take a port between the probe and the server's own bind, so code
// that starts such a server goes through WithFreePorts, which tries again on a bind error.
#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <fstream>
#include <random>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

namespace detail {

// A listening socket on 127.0.0.1:port (0: the system picks); -1 when the bind fails.
inline int ListenOnLoopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline int BoundPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// Whether first .. first + count - 1 could all be bound just now.
inline bool RunIsFree(int first, int count) {
    std::vector<int> held;
    for (int k = 0; k < count; ++k) {
        const int fd = ListenOnLoopback(first + k);
        if (fd < 0) break;
        held.push_back(fd);
    }
    const bool all = static_cast<int>(held.size()) == count;
    for (int fd : held) close(fd);
    return all;
}

}  // namespace detail

// The first of `count` consecutive ports that could all be bound just now. The system's own
// pick comes first; since it hands out ports next to the ones it gave last, a burst of
// connections elsewhere (thousands of clients in another test, their ports waiting out their
// close) can leave every run near it taken, so the later tries pick at random over the range.
inline int FindFreePortRun(int count = 5) {
    int low = 32768, high = 60999;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pick(std::max(1, low), std::max(std::max(1, low), high - count + 1));
    for (int attempt = 0; attempt < 400; ++attempt) {
        int first = 0;
        if (attempt < 50) {
            const int probe = detail::ListenOnLoopback(0);
            if (probe < 0) continue;
            first = detail::BoundPort(probe);
            close(probe);
        } else {
            first = pick(random);
        }
        if (first < 1 || first + count - 1 > 65535) continue;
        if (detail::RunIsFree(first, count)) return first;
    }
    throw std::runtime_error("no run of free ports on 127.0.0.1");
}

// The same, for servers that bind again later (a port change, a restarted server): the run
// lies below the system's range for outgoing connections, whose ports any connection made on
// the machine may take in the meantime.
inline int FindFreePortRunBelowEphemeral(int count = 5) {
    int ephemeralLow = 32768;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeralLow;
    const int low = 20000;
    if (ephemeralLow - count <= low) return FindFreePortRun(count);
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pick(low, ephemeralLow - count);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int first = pick(random);
        if (detail::RunIsFree(first, count)) return first;
    }
    throw std::runtime_error("no run of free ports on 127.0.0.1");
}

// A listening socket that holds a port for a test ("port in use"); closed on destruction.
class HeldPort {
public:
    HeldPort() : fd_(detail::ListenOnLoopback(0)) {
        if (fd_ < 0) throw std::runtime_error("cannot hold a port on 127.0.0.1");
    }
    explicit HeldPort(int port) : fd_(detail::ListenOnLoopback(port)) {}
    ~HeldPort() {
        if (fd_ >= 0) close(fd_);
    }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    bool Held() const { return fd_ >= 0; }
    int Port() const { return detail::BoundPort(fd_); }

private:
    int fd_;
};

// Calls start(firstPort) with a fresh run of ports until it does not fail with an error
// whose text begins with "bind" (a port taken between the probe and the bind).
template <class Start>
auto WithFreePorts(Start start, int count = 5) {
    for (int attempt = 1;; ++attempt) {
        try {
            return start(FindFreePortRun(count));
        } catch (const std::exception& error) {
            if (attempt >= 20 || std::strncmp(error.what(), "bind", 4) != 0) throw;
        }
    }
}

}  // namespace testsupport
