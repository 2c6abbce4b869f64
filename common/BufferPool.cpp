/*
 * Hands out returned buffers oldest first under one mutex, makes new ones only while fewer than
 * the maximum exist, and otherwise returns null; Put only queues a buffer back.
 */
#include "common/BufferPool.h"

BufferPool::BufferPool(int maximum) : maximum_(maximum) {}

BufferPool::Buffer BufferPool::Get() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!free_.empty()) {
        Buffer b = std::move(free_.front());
        free_.pop_front();
        return b;
    }
    if (made_ < maximum_) {
        ++made_;
        return std::make_shared<std::vector<std::uint8_t>>();
    }
    return nullptr;
}

void BufferPool::Put(Buffer buffer) {
    if (!buffer) return;
    std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(std::move(buffer));
}
