#pragma once
// A bounded pool of reusable byte buffers for data in flight. An exhausted pool hands out
// an empty pointer and its user drops the data instead of allocating more.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

class BufferPool {
public:
    using Buffer = std::shared_ptr<std::vector<std::uint8_t>>;

    explicit BufferPool(int maximum);

    // The buffer put back longest ago (size and bytes as last used), else a new empty one
    // while fewer than the maximum were made, else an empty pointer. Never blocks.
    Buffer Get();

    // An empty pointer is ignored.
    void Put(Buffer buffer);

private:
    const int maximum_;
    std::mutex mutex_;
    int made_ = 0;
    std::deque<Buffer> free_;
};
