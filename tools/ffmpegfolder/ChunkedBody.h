#pragma once
// The body of an HTTP request in chunked transfer coding, taken apart as it arrives.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ffserver {

class ChunkedBody {
public:
    enum class State { More, Done, Bad };

    // Appends the data bytes found to `out`. Done after the last chunk and its trailer;
    // Bad for anything that is not chunked coding (nothing more is taken then).
    State Feed(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>* out);

private:
    enum class Step { Size, Extension, SizeEnd, Data, DataCr, DataLf, Trailer, TrailerLine, TrailerEnd, Done, Bad };
    Step step_ = Step::Size;
    std::uint64_t remaining_ = 0;
    int digits_ = 0;
    std::size_t lineLength_ = 0;
};

}  // namespace ffserver
