#pragma once
// Fakes for the decode pipeline's tests: the zone of the clock they drive, an in-process decoder library
// whose frames are tagged so that tests can tell them apart, and bounded waits.
#include "serverlink/decode/MerovaxBinding.h"
#include "tests/support/ManualClock.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace pipelinetest {

constexpr double kMs = 1.0 / 86400000.0;  // a millisecond as a part of an OLE day
constexpr double kStart = 46000.25;       // the first frame time of the tests

constexpr double kZoneHours = 2;         // the tests' clock: a fixed zone east of UTC

template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// The fake library: every start code of the data fed to a handle gives one 4x2 frame whose
// bytes all hold the byte after the start code (its tag); the frame tagged `bigTag` claims
// the size bigWidth x bigHeight.
struct FakeLibrary {
    std::mutex mutex;
    std::vector<int> decoderTypes;
    std::atomic<int> setBytesResult{0};
    std::atomic<int> refusedTag{-1};      // SetBytes fails for data whose first tag is this
    std::atomic<int> failGetFrameTag{-1};  // GetFrame fails for frames with this tag
    std::atomic<int> format{2};
    std::atomic<int> bigTag{-1};
    std::atomic<int> bigWidth{0};
    std::atomic<int> bigHeight{0};
    std::atomic<int> live{0};              // handles not yet released
    std::atomic<int> setBytesCalls{0};

    void Reset() {
        std::lock_guard<std::mutex> lock(mutex);
        decoderTypes.clear();
        setBytesResult = 0;
        refusedTag = failGetFrameTag = -1;
        format = 2;
        bigTag = -1;
        setBytesCalls = 0;
    }
};

inline FakeLibrary& Fake() {
    static FakeLibrary fake;
    return fake;
}

struct FakeDecoder {
    std::deque<std::uint8_t> tags;
};

extern "C" {
inline void* FakeGetDecoder(int type) {
    std::lock_guard<std::mutex> lock(Fake().mutex);
    Fake().decoderTypes.push_back(type);
    ++Fake().live;
    return new FakeDecoder;
}
inline int FakeReleaseDecoder(void* decoder) {
    --Fake().live;
    delete static_cast<FakeDecoder*>(decoder);
    return 0;
}
inline int FakeSetParams(void*, int, int) { return -1; }
inline int FakeSetBytes(void* decoder, const std::uint8_t* data, int length, int, int, int) {
    ++Fake().setBytesCalls;
    if (Fake().setBytesResult != 0) return Fake().setBytesResult;
    std::vector<std::uint8_t> tags;
    for (int i = 0; i + 3 < length; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) tags.push_back(data[i + 3]);
    }
    if (!tags.empty() && tags.front() == Fake().refusedTag) return -3;
    auto* fake = static_cast<FakeDecoder*>(decoder);
    fake->tags.insert(fake->tags.end(), tags.begin(), tags.end());
    return 0;
}
inline int FakeGetFrameInfo(void* decoder, int* width, int* height, int* format) {
    const auto& tags = static_cast<FakeDecoder*>(decoder)->tags;
    if (tags.empty()) return -1;
    const bool big = tags.front() == Fake().bigTag;
    *width = big ? Fake().bigWidth.load() : 4;
    *height = big ? Fake().bigHeight.load() : 2;
    *format = Fake().format;
    return 0;
}
inline int FakeGetFrame(void* decoder, std::uint8_t* buffer, int size) {
    auto* fake = static_cast<FakeDecoder*>(decoder);
    if (fake->tags.empty()) return -1;
    const std::uint8_t tag = fake->tags.front();
    fake->tags.pop_front();
    if (tag == Fake().failGetFrameTag) return -2;
    std::memset(buffer, tag, static_cast<std::size_t>(size));
    return 0;
}
inline int FakeOther(void*) { return -1; }
inline int FakeOther2(void*, int, int) { return -1; }
inline int FakeOther3(void*, int) { return -1; }
inline int FakeOther4(void*, std::uint8_t*, int) { return -1; }
}

inline processing::MerovaxFunctions FakeFunctions() {
    processing::MerovaxFunctions f;
    f.GetDecoder = FakeGetDecoder;
    f.ReleaseDecoder = FakeReleaseDecoder;
    f.SetParams = FakeSetParams;
    f.SetBytes = FakeSetBytes;
    f.GetFrameInfo = FakeGetFrameInfo;
    f.GetFrame = FakeGetFrame;
    f.GetDecType2 = FakeOther;
    f.SetParams2 = FakeOther2;
    f.SetParser2 = FakeOther3;
    f.GetFrame2 = FakeOther4;
    return f;
}

// Coded data of `count` fake frames tagged first, first + 1, ...
inline std::vector<std::uint8_t> FakeData(int first, int count, bool fourByte = true) {
    std::vector<std::uint8_t> data;
    for (int k = 0; k < count; ++k) {
        if (fourByte) data.push_back(0);
        const std::uint8_t unit[] = {0, 0, 1, static_cast<std::uint8_t>(first + k), 0x55};
        data.insert(data.end(), unit, unit + sizeof(unit));
    }
    return data;
}

}  // namespace pipelinetest
