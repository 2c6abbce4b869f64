/*
 * Moves the fixed-size packet header between its struct and kHeaderSize bytes, with each field
 * little-endian at its header_layout offset and the access code copied raw. The pointer form of
 * DecodeHeader checks the length, copies into a fixed array and hands that to the array form;
 * AppendHeader encodes into a stack buffer and appends it.
 */
#include "serverlink/PacketHeader.h"

#include "serverlink/LittleEndian.h"

#include <cstring>

namespace zor {

using namespace header_layout;

void EncodeHeader(const PacketHeader& h, std::uint8_t (&b)[kHeaderSize]) {
    WriteLE(b + kMagic, h.magic);
    WriteLE(b + kTotalLength, h.totalLength);
    WriteLE(b + kCommand, h.command);
    WriteLE(b + kProtocolWord, h.protocolWord);
    WriteLE(b + kAt12, h.at12);
    WriteLE(b + kAt16, h.at16);
    WriteLE(b + kAt24, h.at24);
    WriteLE(b + kAt28, h.at28);
    WriteLE(b + kAt32, h.at32);
    WriteLE(b + kAt36, h.at36);
    WriteLE(b + kAt40, h.at40);
    WriteLE(b + kAt44, h.at44);
    WriteLE(b + kAt48, h.at48);
    WriteLE(b + kAt52, h.at52);
    WriteLE(b + kAt56, h.at56);
    WriteLE(b + kAt64, h.at64);
    // Copies exactly accessCode.size() bytes with no conversion, so the access code keeps its byte
    // order.
    std::memcpy(b + kAccessCode, h.accessCode.data(), h.accessCode.size());
}

PacketHeader DecodeHeader(const std::uint8_t (&b)[kHeaderSize]) {
    PacketHeader h;
    h.magic = ReadLE<std::uint32_t>(b + kMagic);
    h.totalLength = ReadLE<std::uint32_t>(b + kTotalLength);
    h.command = ReadLE<std::uint16_t>(b + kCommand);
    h.protocolWord = ReadLE<std::uint16_t>(b + kProtocolWord);
    h.at12 = ReadLE<std::int32_t>(b + kAt12);
    h.at16 = ReadLE<double>(b + kAt16);
    h.at24 = ReadLE<std::int32_t>(b + kAt24);
    h.at28 = ReadLE<std::int32_t>(b + kAt28);
    h.at32 = ReadLE<std::int32_t>(b + kAt32);
    h.at36 = ReadLE<std::int32_t>(b + kAt36);
    h.at40 = ReadLE<std::int32_t>(b + kAt40);
    h.at44 = ReadLE<std::int32_t>(b + kAt44);
    h.at48 = ReadLE<std::int32_t>(b + kAt48);
    h.at52 = ReadLE<std::int32_t>(b + kAt52);
    h.at56 = ReadLE<double>(b + kAt56);
    h.at64 = ReadLE<double>(b + kAt64);
    std::memcpy(h.accessCode.data(), b + kAccessCode, h.accessCode.size());
    return h;
}

void AppendHeader(std::vector<std::uint8_t>& out, const PacketHeader& header) {
    std::uint8_t bytes[kHeaderSize];
    EncodeHeader(header, bytes);
    // The whole header is appended in one insert, after whatever out already holds.
    out.insert(out.end(), bytes, bytes + kHeaderSize);
}

std::optional<PacketHeader> DecodeHeader(const std::uint8_t* data, std::size_t size) {
    // Bytes past kHeaderSize are ignored; a null pointer or a short buffer gives nullopt before
    // anything is read.
    if (data == nullptr || size < kHeaderSize) return std::nullopt;
    std::uint8_t bytes[kHeaderSize];
    std::memcpy(bytes, data, kHeaderSize);
    return DecodeHeader(bytes);
}

}  // namespace zor
