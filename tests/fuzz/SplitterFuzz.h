#pragma once
// Any bytes, in pieces of any size, into a container splitter: it must never read out of
// bounds, and the pieces of a stream must split as the stream does whole.
#include "tools/ffmpegfolder/ContainerSplitter.h"

#include <algorithm>
#include <cstdlib>

inline int FuzzSplitter(ffserver::Container format, const std::uint8_t* data, std::size_t size) {
    auto whole = ffserver::MakeSplitter(format);
    auto pieces = ffserver::MakeSplitter(format);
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
    if (wholeOk && whole->TakeUnits().size() != pieces->TakeUnits().size()) std::abort();
    return 0;
}
