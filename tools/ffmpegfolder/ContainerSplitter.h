#pragma once
// Splitting a live container stream, as it arrives in pieces of any size, into its header
// (what every player needs first) and its units (what can be dropped or joined at), each
// unit marked when a player can start decoding on it.
#include "tools/ffmpegfolder/FfserverConfig.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace ffserver {

struct ContainerUnit {
    std::vector<std::uint8_t> bytes;
    bool key = false;
};

// A header piece or a unit is never larger than this; a stream that claims more is bad.
constexpr std::size_t kMaxPiece = 16 * 1024 * 1024;

class ContainerSplitter {
public:
    virtual ~ContainerSplitter() = default;

    // Takes the next bytes. False once the stream is seen to be bad; nothing more is taken.
    bool Feed(const std::uint8_t* data, std::size_t size);

    bool Failed() const { return failed_; }
    // The header is complete once the first unit has been seen.
    bool HeaderComplete() const { return unitsStarted_; }
    const std::vector<std::uint8_t>& Header() const { return header_; }
    std::vector<ContainerUnit> TakeUnits();

protected:
    enum class PieceKind { Header, Unit, Skip };
    struct Piece {
        enum State { NeedMore, Complete, Invalid } state = NeedMore;
        std::size_t length = 0;
        PieceKind kind = PieceKind::Unit;
        bool key = false;
    };
    static Piece NeedMore() { return {}; }
    static Piece Invalid() { return {Piece::Invalid}; }
    static Piece Complete(std::size_t length, PieceKind kind, bool key = false) {
        return {Piece::Complete, length, kind, key};
    }

    // Looks at the start of the bytes not yet taken; never reads past `size`.
    virtual Piece Next(const std::uint8_t* data, std::size_t size) = 0;

    bool UnitsStarted() const { return unitsStarted_; }

private:
    std::vector<std::uint8_t> pending_;
    std::size_t offset_ = 0;
    std::vector<std::uint8_t> header_;
    std::vector<ContainerUnit> units_;
    bool unitsStarted_ = false;
    bool failed_ = false;
};

std::unique_ptr<ContainerSplitter> MakeSplitter(Container format);

}  // namespace ffserver
