/*
 * Tests utils::ThreadPool, RunUnlessAborted and BufferPool. The ThreadPool tests check the rule
 * for the thread count, that posted work runs on pool threads and in order when there is one
 * thread, and that Stop joins every thread once and makes a later Post run nothing. Thread exits
 * are counted through a thread_local destructor. The BufferPool tests check that a pool hands out
 * a bounded number of empty buffers and returns put-back ones in the order they were put.
 */
#include "common/BufferPool.h"
#include "common/ThreadPool.h"

#include <boost/asio/error.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace {

TEST(ThreadPool, EffectiveCount) {
    // With a request of 0 the count comes from the cores, at least 2 and at most 16 (1 core gives
    // 2, 64 give 16); any nonzero request is used as is, even above the core count.
    EXPECT_EQ(utils::ThreadPool::EffectiveCount(0, 1), 2u);
    EXPECT_EQ(utils::ThreadPool::EffectiveCount(0, 8), 8u);
    EXPECT_EQ(utils::ThreadPool::EffectiveCount(0, 64), 16u);
    EXPECT_EQ(utils::ThreadPool::EffectiveCount(1, 64), 1u);
    EXPECT_EQ(utils::ThreadPool::EffectiveCount(40, 4), 40u);
}

TEST(ThreadPool, RunsPostedWorkOnItsThreads) {
    utils::ThreadPool pool(3);
    EXPECT_EQ(pool.ThreadCount(), 3u);
    std::mutex m;
    std::condition_variable cv;
    std::set<std::thread::id> seen;
    int done = 0;
    for (int i = 0; i < 50; ++i)
        pool.Post([&] {
            std::lock_guard<std::mutex> lock(m);
            seen.insert(std::this_thread::get_id());
            ++done;
            cv.notify_all();
        });
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return done == 50; }));
    // The posting thread never runs the work itself.
    EXPECT_EQ(seen.count(std::this_thread::get_id()), 0u);
}

TEST(ThreadPool, OneThreadKeepsOrder) {
    std::vector<int> order;
    {
        utils::ThreadPool pool(1);
        for (int i = 0; i < 100; ++i) pool.Post([&order, i] { order.push_back(i); });
        std::atomic<bool> last{false};
        pool.Post([&] { last = true; });
        // Spins until the last task has run, so the 100 earlier ones have run before the pool is
        // destroyed; the 10 seconds only guard against a hang.
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
             !last && std::chrono::steady_clock::now() < until;)
            std::this_thread::yield();
    }
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

std::atomic<int> g_threadsEnded{0};

// Counts, at its thread's end, every thread that touched it.
struct ThreadEndCounter {
    bool touched = false;
    ~ThreadEndCounter() {
        if (touched) ++g_threadsEnded;
    }
};
// thread_local, so each pool thread owns a counter whose destructor runs when that thread exits.
thread_local ThreadEndCounter t_endCounter;

// Stop has ended and joined every thread when it returns; a second Stop finds nothing left.
TEST(ThreadPool, StopJoinsEveryThreadOnceAndPostAfterStopRunsNothing) {
    constexpr int kThreads = 3;
    g_threadsEnded = 0;
    utils::ThreadPool pool(kThreads);
    std::mutex m;
    std::condition_variable cv;
    int started = 0;
    // Each task holds its thread until all have started, so every thread runs one.
    for (int i = 0; i < kThreads; ++i)
        pool.Post([&] {
            t_endCounter.touched = true;
            std::unique_lock<std::mutex> lock(m);
            ++started;
            cv.notify_all();
            // Waiting releases the lock, letting the other tasks start; with each thread held, the
            // three tasks must land on three different threads.
            cv.wait_for(lock, std::chrono::seconds(10), [&] { return started == kThreads; });
        });
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return started == kThreads; }));
    }
    pool.Stop();
    // Every thread has exited by the time Stop returns, since all three thread_local destructors
    // have already run.
    EXPECT_EQ(g_threadsEnded.load(), kThreads);
    pool.Stop();
    EXPECT_EQ(g_threadsEnded.load(), kThreads);
    std::atomic<int> calls{0};
    pool.Post([&] { ++calls; });
    // After Stop no thread is left to run the task, and Post does not run it inline.
    EXPECT_EQ(calls.load(), 0);
}

TEST(RunUnlessAborted, DropsOnlyCancelledWork) {
    int calls = 0;
    // Only operation_aborted suppresses the call; no error, or another error such as timed_out,
    // still runs it.
    RunUnlessAborted([&] { ++calls; }, {});
    RunUnlessAborted([&] { ++calls; }, boost::asio::error::timed_out);
    RunUnlessAborted([&] { ++calls; }, boost::asio::error::operation_aborted);
    EXPECT_EQ(calls, 2);
}

TEST(BufferPool, BoundAndOrder) {
    // The pool hands out at most 10 buffers.
    BufferPool pool(10);
    std::vector<BufferPool::Buffer> taken;
    for (int i = 0; i < 10; ++i) {
        taken.push_back(pool.Get());
        ASSERT_TRUE(taken.back());
        EXPECT_TRUE(taken.back()->empty());
    }
    // The eleventh Get fails, since the pool does not grow past its bound.
    EXPECT_FALSE(pool.Get());
    // Putting null adds nothing back.
    pool.Put(nullptr);
    EXPECT_FALSE(pool.Get());

    taken[3]->assign({1, 2, 3});
    BufferPool::Buffer a = taken[3], b = taken[7];
    // Buffers come back in the order they were put and keep their contents, so a return does not
    // clear them.
    pool.Put(a);
    pool.Put(b);
    EXPECT_EQ(pool.Get(), a);
    EXPECT_EQ(*a, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(pool.Get(), b);
    EXPECT_FALSE(pool.Get());
}

TEST(BufferPool, ReleasedBuffersAreLostForGood) {
    BufferPool pool(2);
    // This buffer is dropped without being put back, so only the one returned can ever be taken
    // again.
    pool.Get();
    auto kept = pool.Get();
    EXPECT_FALSE(pool.Get());
    pool.Put(kept);
    EXPECT_EQ(pool.Get(), kept);
    EXPECT_FALSE(pool.Get());
}

}  // namespace
