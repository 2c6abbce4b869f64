/*
 * Encodes and decodes the 80-byte packet header through one field list, HeaderFields, which visits
 * every field at its header_layout offset. The same list serves both directions because the
 * visitor decides whether a field is written to bytes or read from them, so a new field needs one
 * line there and one layout constant.
 */
#include "serverlink/protocol/PacketHeader.h"

#include "serverlink/protocol/FieldCodec.h"

namespace zor {

namespace {

// Header is deduced const when encoding and mutable when decoding, so one body serves both; each
// call names its offset, so placement comes from the layout constants.
template <typename Io, typename Header>
void HeaderFields(const Io& io, Header& h) {
    using namespace header_layout;
    io(kMagic, h.magic);
    io(kTotalLength, h.totalLength);
    io(kCommand, h.command);
    io(kProtocolWord, h.protocolWord);
    io(kAt12, h.at12);
    io(kAt16, h.at16);
    io(kAt24, h.at24);
    io(kAt28, h.at28);
    io(kAt32, h.at32);
    io(kAt36, h.at36);
    io(kAt40, h.at40);
    io(kAt44, h.at44);
    io(kAt48, h.at48);
    io(kAt52, h.at52);
    io(kAt56, h.at56);
    io(kAt64, h.at64);
    io(kAccessCode, h.accessCode);
}

}  // namespace

// The array reference fixes the size at 80 bytes, so no length check is needed here.
void EncodeHeader(const PacketHeader& header, std::uint8_t (&bytes)[kHeaderSize]) {
    HeaderFields(detail::FieldWriter(bytes), header);
}

PacketHeader DecodeHeader(const std::uint8_t (&bytes)[kHeaderSize]) {
    PacketHeader header;
    HeaderFields(detail::FieldReader(bytes), header);
    return header;
}

void AppendHeader(std::vector<std::uint8_t>& out, const PacketHeader& header) {
    const std::size_t at = out.size();
    // The pointer for the writer is taken only after the resize, because resizing may move the
    // vector's storage.
    out.resize(at + kHeaderSize);
    HeaderFields(detail::FieldWriter(out.data() + at), header);
}

std::optional<PacketHeader> DecodeHeader(const std::uint8_t* data, std::size_t size) {
    // Only the first 80 bytes are read, so any payload after the header is ignored.
    if (data == nullptr || size < kHeaderSize) return std::nullopt;
    PacketHeader header;
    HeaderFields(detail::FieldReader(data), header);
    return header;
}

}  // namespace zor
