/*
 * Runs posted work on threads that all serve one io_context; the work guard keeps their run calls
 * from returning on an empty queue, so an idle thread waits instead of exiting. Stop takes effect
 * once, under a mutex and a flag, whether the destructor or a failed constructor calls it.
 */
#include "common/ThreadPool.h"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <thread>

namespace utils {

unsigned ThreadPool::EffectiveCount(unsigned requested, unsigned processors) {
    if (requested != 0) return requested;
    // A request of 0 with 1 processor gives 2 threads, and with 32 processors gives 16; any
    // nonzero request is used as is.
    return std::clamp(processors, 2u, 16u);
}

ThreadPool::ThreadPool(unsigned count) : work_(boost::asio::make_work_guard(context_)) {
    const unsigned n = EffectiveCount(count, std::max(1u, std::thread::hardware_concurrency()));
    try {
        for (unsigned i = 0; i < n; ++i) {
            threads_.create_thread([this] { Run(); });
            ++threadCount_;
        }
    } catch (...) {
        // The threads already running use our members: stop and join them first.
        Stop();
        throw;
    }
}

ThreadPool::~ThreadPool() { Stop(); }

void ThreadPool::Run() {
    boost::system::error_code error;
    context_.run(error);
}

void ThreadPool::Post(std::function<void()> work) { boost::asio::post(context_, std::move(work)); }

void ThreadPool::Stop() {
    boost::mutex::scoped_lock lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    context_.stop();
    threads_.join_all();
}

}  // namespace utils

void RunUnlessAborted(std::function<void()> work, const boost::system::error_code& error) {
    // Cancelled operations skip the work, and an empty function is ignored.
    if (error == boost::asio::error::operation_aborted) return;
    if (work) work();
}
