#pragma once
// Hands Flash players the socket-policy file: a small blocking server on a thread of its own
// that serves one connection at a time. It shares nothing with the rest of the program; its
// diagnostics go to a text stream (the process's standard output by default), never to the
// event log.
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <string>
#include <thread>

class PolicyServer {
public:
    struct Options {
        std::string bindAddress = "0.0.0.0";
        int port = 843;  // below 1024: needs root or CAP_NET_BIND_SERVICE
        std::ostream* output = nullptr;  // none: standard output
        // How long a peer may take to send its request, and to take the reply; a silent peer
        // would otherwise hold the service, which answers one connection at a time.
        std::chrono::milliseconds readTimeout{5000};
        // Above 0: the send buffer of each connection, fixed. Tests use it, since the kernel
        // otherwise grows the buffer until the whole reply fits, whether the peer reads or not.
        int sendBuffer = 0;
    };

    static constexpr std::size_t kMaxReply = 25000;

    PolicyServer();
    explicit PolicyServer(Options options);
    ~PolicyServer();
    PolicyServer(const PolicyServer&) = delete;
    PolicyServer& operator=(const PolicyServer&) = delete;

    // Opens the listener and starts the service thread. A failure is written to the output
    // and leaves the service off; the caller is not told.
    void Start(const std::string& path);
    // Ends the service thread and closes the listener; returns once the thread has ended.
    void Stop();
    // Reads the policy file again into the reply buffer; the number of bytes now there, at
    // most kMaxReply, 0 when the file cannot be opened or is empty.
    std::size_t ReadPolicyFile();

    // The port the listener is bound to (useful with port 0); 0 while off.
    int BoundPort() const { return boundPort_; }
    bool IsRunning() const { return running_; }

private:
    void ServiceThread();
    void Serve(int connection, const std::string& peer);
    // Up to `capacity` bytes of the request into `buffer`; the count received.
    std::size_t ReadRequest(int connection, char* buffer, std::size_t capacity);
    void SendReply(int connection, std::size_t size);
    bool WaitReady(int connection, short events, std::chrono::steady_clock::time_point deadline);
    void CloseDescriptors();

    Options options_;
    std::ostream& out_;
    std::atomic<bool> running_{false};
    // Stays set once Stop asks: the thread tests it at every turn and it cannot be missed.
    std::atomic<bool> stopRequested_{false};
    int listener_ = -1;
    // Wakes the thread from a wait for a peer's bytes when Stop comes.
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    int boundPort_ = 0;
    std::thread thread_;
    std::string path_;
    std::array<char, kMaxReply + 1> reply_{};
};
