#pragma once
// A bounded pool of sequences: at most `limit` are ever made, the rest are recycled, so a
// stream that is not drained runs out of sequences instead of memory.
#include "serverlink/decode/Sequence.h"

#include <memory>
#include <mutex>
#include <vector>

namespace helpers {

class ReusableStorage {
public:
    explicit ReusableStorage(int limit) : limit_(limit) {}
    virtual ~ReusableStorage() = default;
    ReusableStorage(const ReusableStorage&) = delete;
    ReusableStorage& operator=(const ReusableStorage&) = delete;

    // The sequence returned last, else a new one while fewer than the limit exist, else null.
    virtual std::shared_ptr<processing::Sequence> Get();
    virtual void Put(std::shared_ptr<processing::Sequence> sequence);

    int Created() const;

protected:
    // Under the lock: a new sequence while the limit allows, else null.
    std::shared_ptr<processing::Sequence> CreateLocked();

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<processing::Sequence>> free_;
    int created_ = 0;
    const int limit_;
};

}  // namespace helpers
