#pragma once
// The two packet forms in which cameras send coded video, "Rd8" (one block of data with a
// table of frame times) and "Sd8" (a run of records, one time each). Pure parsing.
#include "serverlink/decode/Sequence.h"

#include <cstdint>

// Fills `sequence` from the packet: in copy mode the data is copied into it, otherwise it
// points into `packet`, which must then outlive its use. False for a packet that does not
// parse; every count and size is checked against the packet first.
bool ParseSequencePacket(const std::uint8_t* packet, unsigned length,
                         processing::Sequence& sequence, bool copy);
