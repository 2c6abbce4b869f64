#pragma once
// Connects the video servers of a server list off the GUI thread. Connecting waits on every
// server in turn, up to the socket time-outs of each silent one, and the window must answer
// meanwhile. One worker, owned and joined here, runs one list at a time: a list given while
// another connects waits for it, and only the newest of those waiting runs, so repeated
// applies never pile up connects nor run two at once.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/SettingsRecords.h"

namespace controller {

class ServerConnector {
public:
    using Connect = std::function<void(const std::vector<ServerSettingsEntry>&)>;

    // `connect` runs on the worker. `cancel` ends the network waits of the servers: the stop
    // calls it from the stopping thread once, for waits that are not the connect's, and then
    // again and again until a running connect has returned, since a connect that began just
    // after one call is not reached by it.
    ServerConnector(Connect connect, std::function<void()> cancel);
    ~ServerConnector();
    ServerConnector(const ServerConnector&) = delete;
    ServerConnector& operator=(const ServerConnector&) = delete;

    // Any thread; the list waiting before, if any, is dropped.
    void Request(std::vector<ServerSettingsEntry> servers);
    // True while a list connects or waits to.
    bool Busy();
    // Drops the waiting list, cancels, ends the running connect and joins the worker; later
    // requests are dropped. Idempotent.
    void Stop();

private:
    void Run();

    Connect connect_;
    std::function<void()> cancel_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::vector<ServerSettingsEntry>> waiting_;
    bool connecting_ = false;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace controller
