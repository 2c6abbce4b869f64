/*
 * Hands out sequences from a free list guarded by a mutex, the last one put back going out first.
 * New sequences are made only while fewer than the limit have been made.
 */
#include "serverlink/decode/ReusableStorage.h"

namespace helpers {

std::shared_ptr<processing::Sequence> ReusableStorage::CreateLocked() {
    // created_ counts every sequence ever made, and Put never lowers it. Once limit exist, Get
    // returns null until one is put back.
    if (created_ >= limit_) return nullptr;
    ++created_;
    return std::make_shared<processing::Sequence>();
}

std::shared_ptr<processing::Sequence> ReusableStorage::Get() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (free_.empty()) return CreateLocked();
    auto sequence = std::move(free_.back());
    free_.pop_back();
    return sequence;
}

void ReusableStorage::Put(std::shared_ptr<processing::Sequence> sequence) {
    // A null sequence is dropped, so it never enters the free list.
    if (!sequence) return;
    std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(std::move(sequence));
}

int ReusableStorage::Created() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return created_;
}

}  // namespace helpers
