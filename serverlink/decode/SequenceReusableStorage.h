#pragma once
// The sequence pool with a best fit by buffer capacity, so that steady decoding of one
// stream reuses buffers of the right size instead of allocating.
#include "serverlink/decode/ReusableStorage.h"

#include <cstddef>

namespace helpers {

class SequenceReusableStorage : public ReusableStorage {
public:
    using ReusableStorage::ReusableStorage;
    using ReusableStorage::Get;

    // A free sequence whose data capacity equals `size`, else the smallest above it, else
    // the largest below it; else a new one while the limit allows. Its data is sized to
    // `size`. Null when none can be had.
    virtual std::shared_ptr<processing::Sequence> Get(std::size_t size);
};

}  // namespace helpers
