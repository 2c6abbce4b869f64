#pragma once
// The 80-byte header that starts every request and every reply of the packet protocol.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zor {

constexpr std::uint32_t kPacketMagic = 0x00171196;
constexpr std::size_t kHeaderSize = 80;

// Fields are named by their offset: what they mean depends on the command (see
// PacketCommands.h). Every time is an OLE date in days, UTC.
struct PacketHeader {
    std::uint32_t magic = kPacketMagic;
    std::uint32_t totalLength = 0;  // requests only: header plus payload
    std::uint16_t command = 0;
    std::uint16_t protocolWord = 0;
    std::int32_t at12 = 0;
    double at16 = 0;
    std::int32_t at24 = 0;
    std::int32_t at28 = 0;
    std::int32_t at32 = 0;
    std::int32_t at36 = 0;
    std::int32_t at40 = 0;
    std::int32_t at44 = 0;
    std::int32_t at48 = 0;
    std::int32_t at52 = 0;
    double at56 = 0;
    double at64 = 0;
    std::array<char, 8> accessCode{};  // login only: blank-padded, no terminator
};

namespace header_layout {
constexpr std::size_t kMagic = 0;
constexpr std::size_t kTotalLength = 4;
constexpr std::size_t kCommand = 8;
constexpr std::size_t kProtocolWord = 10;
constexpr std::size_t kAt12 = 12;
constexpr std::size_t kAt16 = 16;
constexpr std::size_t kAt24 = 24;
constexpr std::size_t kAt28 = 28;
constexpr std::size_t kAt32 = 32;
constexpr std::size_t kAt36 = 36;
constexpr std::size_t kAt40 = 40;
constexpr std::size_t kAt44 = 44;
constexpr std::size_t kAt48 = 48;
constexpr std::size_t kAt52 = 52;
constexpr std::size_t kAt56 = 56;
constexpr std::size_t kAt64 = 64;
constexpr std::size_t kAccessCode = 72;

static_assert(kMagic == 0);
static_assert(kTotalLength == kMagic + sizeof(PacketHeader::magic));
static_assert(kCommand == kTotalLength + sizeof(PacketHeader::totalLength));
static_assert(kProtocolWord == kCommand + sizeof(PacketHeader::command));
static_assert(kAt12 == kProtocolWord + sizeof(PacketHeader::protocolWord));
static_assert(kAt16 == kAt12 + sizeof(PacketHeader::at12));
static_assert(kAt24 == kAt16 + sizeof(PacketHeader::at16));
static_assert(kAt28 == kAt24 + sizeof(PacketHeader::at24));
static_assert(kAt32 == kAt28 + sizeof(PacketHeader::at28));
static_assert(kAt36 == kAt32 + sizeof(PacketHeader::at32));
static_assert(kAt40 == kAt36 + sizeof(PacketHeader::at36));
static_assert(kAt44 == kAt40 + sizeof(PacketHeader::at40));
static_assert(kAt48 == kAt44 + sizeof(PacketHeader::at44));
static_assert(kAt52 == kAt48 + sizeof(PacketHeader::at48));
static_assert(kAt56 == kAt52 + sizeof(PacketHeader::at52));
static_assert(kAt64 == kAt56 + sizeof(PacketHeader::at56));
static_assert(kAccessCode == kAt64 + sizeof(PacketHeader::at64));
static_assert(kHeaderSize == kAccessCode + sizeof(PacketHeader::accessCode));
}  // namespace header_layout

void EncodeHeader(const PacketHeader& header, std::uint8_t (&bytes)[kHeaderSize]);
PacketHeader DecodeHeader(const std::uint8_t (&bytes)[kHeaderSize]);

// Appends the 80 header bytes.
void AppendHeader(std::vector<std::uint8_t>& out, const PacketHeader& header);
// The header at the start of data; nothing when fewer than 80 bytes are given.
std::optional<PacketHeader> DecodeHeader(const std::uint8_t* data, std::size_t size);

}  // namespace zor
