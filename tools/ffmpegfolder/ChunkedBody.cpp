/*
 * Decodes an HTTP/1.1 chunked body as a byte-by-byte state machine, so Feed can be given the bytes
 * split in any way. Each call appends the chunk data it reaches to out. It returns More until the
 * empty trailer line ends the body, then Done, and Bad on the first malformed byte. Done and Bad
 * are kept, so later calls return them at once without reading the data. Bytes after the final
 * CRLF in the same call are not consumed.
 */
#include "tools/ffmpegfolder/ChunkedBody.h"

#include <algorithm>

namespace ffserver {

namespace {

// Eight hex digits at most, so a size is at most 0xFFFFFFFF and remaining_ cannot overflow; a
// ninth digit ends in Bad.
constexpr int kMaxDigits = 8;  // chunks below 4 GiB
// Bound on an extension or on one trailer line, counted in bytes after its start.
constexpr std::size_t kMaxLine = 4096;

int HexValue(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

ChunkedBody::State ChunkedBody::Feed(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>* out) {
    std::size_t i = 0;
    while (i < size && step_ != Step::Done && step_ != Step::Bad) {
        const std::uint8_t c = data[i];
        switch (step_) {
            case Step::Size:
                // For example, "1a" gives 0*16+1 = 1, then 1*16+10 = 26 bytes.
                if (HexValue(c) >= 0 && digits_ < kMaxDigits) {
                    remaining_ = remaining_ * 16 + static_cast<std::uint64_t>(HexValue(c));
                    ++digits_;
                } else if (digits_ > 0 && (c == ';' || c == ' ' || c == '\t')) {
                    step_ = Step::Extension;
                    lineLength_ = 0;
                } else if (digits_ > 0 && c == '\r') {
                    step_ = Step::SizeEnd;
                } else {
                    step_ = Step::Bad;
                }
                ++i;
                break;
            case Step::Extension:
                // A bare LF in an extension is Bad; its CR leads to SizeEnd, which then needs the
                // LF.
                if (c == '\r') step_ = Step::SizeEnd;
                else if (c == '\n' || ++lineLength_ > kMaxLine) step_ = Step::Bad;
                ++i;
                break;
            case Step::SizeEnd:
                if (c != '\n') {
                    step_ = Step::Bad;
                } else if (remaining_ == 0) {
                    step_ = Step::Trailer;
                } else {
                    step_ = Step::Data;
                }
                ++i;
                break;
            case Step::Data: {
                // Takes what this call still holds, up to the rest of the chunk, so a chunk can
                // span several calls. For example, with 26 bytes left and 10 in hand, it copies 10
                // and leaves 16 for the next call.
                const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, size - i));
                out->insert(out->end(), data + i, data + i + take);
                remaining_ -= take;
                i += take;
                if (remaining_ == 0) step_ = Step::DataCr;
                break;
            }
            case Step::DataCr:
                // The data of each chunk must be followed by exactly CRLF.
                step_ = c == '\r' ? Step::DataLf : Step::Bad;
                ++i;
                break;
            case Step::DataLf:
                if (c == '\n') {
                    step_ = Step::Size;
                    // remaining_ is already 0 here, so only the digit count needs resetting for
                    // the next size line.
                    digits_ = 0;
                } else {
                    step_ = Step::Bad;
                }
                ++i;
                break;
            case Step::Trailer:  // at the start of a trailer line; an empty one ends the body
                // A CR at the start of a line is taken as the empty line. Any other line is
                // skipped up to its LF, with no check for a CR before it.
                if (c == '\r') {
                    step_ = Step::TrailerEnd;
                } else {
                    step_ = Step::TrailerLine;
                    lineLength_ = 0;
                }
                ++i;
                break;
            case Step::TrailerLine:
                if (c == '\n') step_ = Step::Trailer;
                else if (++lineLength_ > kMaxLine) step_ = Step::Bad;
                ++i;
                break;
            case Step::TrailerEnd:
                // The LF of the empty line ends the body.
                step_ = c == '\n' ? Step::Done : Step::Bad;
                ++i;
                break;
            case Step::Done:
            case Step::Bad:
                break;
        }
    }
    if (step_ == Step::Done) return State::Done;
    if (step_ == Step::Bad) return State::Bad;
    return State::More;
}

}  // namespace ffserver
