#pragma once
// A fixed group of threads that all run one asio I/O context. Owners post work to it and
// build strands and timers on its context; it is stopped and joined exactly once.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <functional>

namespace utils {

class ThreadPool {
public:
    // 0 means one thread per processor, at least 2 and at most 16.
    explicit ThreadPool(unsigned count);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // The posted function must not throw: the pool does not catch.
    void Post(std::function<void()> work);

    // Stops the context and joins the threads; later calls return at once. Queued work that
    // has not started is never called. Not to be called from a pool thread.
    void Stop();

    boost::asio::io_context& Context() { return context_; }
    std::size_t ThreadCount() const { return threadCount_; }

    // The count a pool made with `requested` threads runs with on `processors` processors.
    static unsigned EffectiveCount(unsigned requested, unsigned processors);

private:
    void Run();

    boost::asio::io_context context_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    boost::thread_group threads_;
    bool stopped_ = false;
    boost::mutex mutex_;
    std::size_t threadCount_ = 0;
};

}  // namespace utils

// Completion of a timer wait that runs deferred work: a cancelled wait drops the work.
void RunUnlessAborted(std::function<void()> work, const boost::system::error_code& error);
