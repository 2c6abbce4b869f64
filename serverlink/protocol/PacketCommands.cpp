/*
 * Maps archive types 0..3 to their command bases. An archive command is built as base plus
 * operation code, and is split back by its high and low bytes.
 */
#include "serverlink/protocol/PacketCommands.h"

namespace zor {

namespace {
// Indexed by archive type.
constexpr std::uint16_t kArchiveBases[kArchiveTypeCount] = {0x0100, 0x0200, 0x0300, 0x0600};
constexpr ArchiveOp kArchiveOps[] = {ArchiveOp::Open,  ArchiveOp::Info,      ArchiveOp::Find,
                                     ArchiveOp::Close, ArchiveOp::NextFrame, ArchiveOp::PrevFrame};
}  // namespace

std::optional<std::uint16_t> ArchiveBase(int archiveType) {
    if (archiveType < 0 || archiveType >= kArchiveTypeCount) return std::nullopt;
    return kArchiveBases[archiveType];
}

std::optional<std::uint16_t> ArchiveCommand(int archiveType, ArchiveOp op) {
    const auto base = ArchiveBase(archiveType);
    if (!base) return std::nullopt;
    // Example: type 1 with NextFrame gives 0x0200 + 0x23 = 0x0223.
    return static_cast<std::uint16_t>(*base + static_cast<std::uint16_t>(op));
}

std::optional<ArchiveCommandParts> SplitArchiveCommand(std::uint16_t command) {
    // Example: 0x0312 splits into base 0x0300, type 2, and low byte 0x12, Find. A command like
    // 0x0412 has no matching base and gives nothing.
    const auto base = static_cast<std::uint16_t>(command & 0xFF00);
    const auto low = static_cast<std::uint16_t>(command & 0x00FF);
    for (int type = 0; type < kArchiveTypeCount; ++type) {
        if (kArchiveBases[type] != base) continue;
        // The low byte must be one of the six listed operations, so 0x0113 gives nothing.
        for (const ArchiveOp op : kArchiveOps)
            if (static_cast<std::uint16_t>(op) == low) return ArchiveCommandParts{type, op};
    }
    return std::nullopt;
}

}  // namespace zor
