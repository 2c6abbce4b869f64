// Any bytes, in pieces of any size, into the flv splitter: it must never read out of
// bounds, and pieces of one stream must split as the stream does whole.
#include "tools/ffmpegfolder/ContainerSplitter.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto whole = ffserver::MakeSplitter(ffserver::Container::Flv);
    auto pieces = ffserver::MakeSplitter(ffserver::Container::Flv);
    const bool wholeOk = whole->Feed(data, size);
    // The piece sizes come from the data itself, so the fuzzer explores them too.
    bool piecesOk = true;
    std::size_t at = 0;
    while (at < size && piecesOk) {
        const std::size_t piece = std::min<std::size_t>(1 + data[at] % 97, size - at);
        piecesOk = pieces->Feed(data + at, piece);
        at += piece;
    }
    if (wholeOk != piecesOk || whole->Header() != pieces->Header()) std::abort();
    const auto a = whole->TakeUnits();
    const auto b = pieces->TakeUnits();
    if (wholeOk && a.size() != b.size()) std::abort();
    return 0;
}
