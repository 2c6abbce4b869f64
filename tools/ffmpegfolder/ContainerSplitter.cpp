/*
 * Buffers the bytes fed in and asks the format's Next how long the piece at the current offset is
 * and what kind it is. Header pieces grow the header until the first unit. Units go into a list
 * that TakeUnits hands over, and Skip pieces are only consumed. An invalid or empty piece, or one
 * longer than the bytes offered, fails the splitter for good. MakeSplitter picks the WebM, Ogg or
 * FLV subclass that supplies Next.
 */
#include "tools/ffmpegfolder/ContainerSplitter.h"

#include "tools/ffmpegfolder/FlvSplitter.h"
#include "tools/ffmpegfolder/OggSplitter.h"
#include "tools/ffmpegfolder/WebmSplitter.h"

namespace ffserver {

bool ContainerSplitter::Feed(const std::uint8_t* data, std::size_t size) {
    if (failed_) return false;
    pending_.insert(pending_.end(), data, data + size);
    for (;;) {
        const std::uint8_t* start = pending_.data() + offset_;
        const std::size_t left = pending_.size() - offset_;
        const Piece piece = Next(start, left);
        // A complete piece of length zero would loop forever at the same offset. One longer than
        // `left` would run past the buffer.
        if (piece.state == Piece::Invalid || (piece.state == Piece::Complete && piece.length == 0) ||
            piece.length > left) {
            failed_ = true;
            return false;
        }
        if (piece.state == Piece::NeedMore) {
            // While a piece is still incomplete, an unconsumed tail over kMaxPiece means the piece
            // is larger than allowed.
            if (left > kMaxPiece || header_.size() > kMaxPiece) {
                failed_ = true;
                return false;
            }
            break;
        }
        if (piece.kind == PieceKind::Header && !unitsStarted_) {
            header_.insert(header_.end(), start, start + piece.length);
        } else if (piece.kind != PieceKind::Skip) {
            unitsStarted_ = true;
            units_.push_back({std::vector<std::uint8_t>(start, start + piece.length), piece.key});
        }
        offset_ += piece.length;
    }
    // Consumed bytes are erased only once they are at least half the buffer, so erasing costs no
    // more than what was taken. For example, offset 600 of 1000 erases, but offset 400 does not.
    if (offset_ > 0 && offset_ * 2 >= pending_.size()) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(offset_));
        offset_ = 0;
    }
    return true;
}

std::vector<ContainerUnit> ContainerSplitter::TakeUnits() {
    std::vector<ContainerUnit> taken;
    taken.swap(units_);
    return taken;
}

std::unique_ptr<ContainerSplitter> MakeSplitter(Container format) {
    switch (format) {
        case Container::Webm: return std::make_unique<WebmSplitter>();
        case Container::Ogg: return std::make_unique<OggSplitter>();
        case Container::Flv: return std::make_unique<FlvSplitter>();
    }
    return nullptr;
}

}  // namespace ffserver
