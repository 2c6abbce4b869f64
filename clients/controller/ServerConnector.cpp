/*
 * A single worker thread runs connect_ on the newest list left in waiting_, with mutex_ released
 * during the connect, while connecting_ tells Busy and Stop that one is running. Request
 * overwrites waiting_ and wakes the worker; Stop sets stopping_, clears waiting_, repeats cancel_
 * until connecting_ drops, then joins.
 */
#include "clients/controller/ServerConnector.h"

#include <chrono>
#include <utility>

namespace controller {
namespace {

// How often the stop repeats its cancel while a connect still runs: a connect that began
// between two cancels waits no longer than this for the next.
constexpr std::chrono::milliseconds kCancelRepeat{50};

}  // namespace

ServerConnector::ServerConnector(Connect connect, std::function<void()> cancel)
    : connect_(std::move(connect)), cancel_(std::move(cancel)), worker_([this] { Run(); }) {}

ServerConnector::~ServerConnector() { Stop(); }

void ServerConnector::Request(std::vector<ServerSettingsEntry> servers) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        waiting_ = std::move(servers);
    }
    changed_.notify_all();
}

bool ServerConnector::Busy() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connecting_ || waiting_.has_value();
}

void ServerConnector::Stop() {
    std::unique_lock<std::mutex> lock(mutex_);
    bool cancel = !stopping_;
    stopping_ = true;
    waiting_.reset();
    changed_.notify_all();
    // cancel is true only on the first Stop, so a second Stop with nothing connecting goes
    // straight to the join.
    while (cancel || connecting_) {
        cancel = false;
        lock.unlock();
        if (cancel_) cancel_();
        lock.lock();
        changed_.wait_for(lock, kCancelRepeat, [this] { return !connecting_; });
    }
    lock.unlock();
    if (worker_.joinable()) worker_.join();
}

void ServerConnector::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || waiting_.has_value(); });
        if (stopping_) return;
        const std::vector<ServerSettingsEntry> servers = std::move(*waiting_);
        // Moving out of the optional leaves it engaged; the reset is what lets Busy and a later
        // wait see no list.
        waiting_.reset();
        connecting_ = true;
        lock.unlock();
        connect_(servers);
        lock.lock();
        connecting_ = false;
        changed_.notify_all();
    }
}

}  // namespace controller
