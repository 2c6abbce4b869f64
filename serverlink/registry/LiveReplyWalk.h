#pragma once
// Finds the picture and the block update of each record of a live-picture reply in the
// data parts that follow the record block. Pure: bytes in, views out.
#include "serverlink/protocol/ZorRecords.h"

#include <cstddef>
#include <cstdint>

struct ReplyPart {
    int camera = 0;  // the server's camera index, as the record gives it
    double time = 0;
    int frameId = 0;
    const std::uint8_t* picture = nullptr;
    std::size_t pictureSize = 0;
    const std::uint8_t* block = nullptr;
    std::size_t blockSize = 0;
};

// The bytes that the data parts of `count` records occupy: a part whose length is zero or
// negative is absent.
std::uint64_t LiveDataSize(const zor::TRealCamReqFromServerEX* records, std::size_t count);

class LiveReplyWalk {
public:
    LiveReplyWalk(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    // Steps over the parts of the next record (in the order +36, +40, +20, +16, +44, +64)
    // and reports where its picture and block update lie. False, with the cursor unmoved,
    // when the parts reach past the data received: the walk ends there.
    bool Take(const zor::TRealCamReqFromServerEX& record, ReplyPart& out);

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t cursor_ = 0;
};
