// The flv splitter under the fuzzer.
#include "tests/fuzz/SplitterFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return FuzzSplitter(ffserver::Container::Flv, data, size);
}
