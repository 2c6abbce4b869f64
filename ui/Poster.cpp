/*
 * Queues messages from any thread under one mutex, for the GUI thread to take in a single batch.
 * Closing empties the queue and drops the wake callback, so later posts fail.
 */
#include "ui/Poster.h"

namespace ui {

Poster::Poster(std::function<void()> wake) : wake_(std::move(wake)) {}

bool Poster::Post(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return false;
    queue_.push_back(PostedMessage{message, wParam, lParam});
    if (wake_) wake_();
    return true;
}

std::deque<PostedMessage> Poster::Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::deque<PostedMessage> taken;
    // The swap hands over the whole queue and leaves it empty in one step under the lock.
    taken.swap(queue_);
    return taken;
}

void Poster::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    queue_.clear();
    wake_ = nullptr;
}

bool Poster::IsClosed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
}

}  // namespace ui
