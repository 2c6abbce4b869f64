// The coded-video packet forms ("Rd8", "Sd8"): a packet that parses has frame times, coded
// data that starts with a start code and lies inside the packet, and both modes agree.
#include <cstring>
#include <vector>

#include "FuzzCheck.h"
#include "serverlink/decode/SequencePacket.h"

using fuzzcheck::Inside;
using fuzzcheck::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    if (size > 1u << 20) return 0;
    const std::vector<std::uint8_t> packet(input, input + size);
    processing::Sequence pointing, copied;
    const bool parsedPointing = ParseSequencePacket(packet.data(), static_cast<unsigned>(size), pointing, false);
    const bool parsedCopied = ParseSequencePacket(packet.data(), static_cast<unsigned>(size), copied, true);
    Require(parsedPointing == parsedCopied, "copy mode and pointer mode accept the same packets");
    if (!parsedPointing) {
        Require(pointing.FrameCount() == 0 && pointing.ByteCount() == 0, "a refused packet leaves nothing behind");
        return 0;
    }
    for (const processing::Sequence* sequence : {&pointing, &copied}) {
        Require(sequence->FrameCount() > 0, "a parsed packet has frame times");
        Require(sequence->ByteCount() >= 4 && sequence->ByteCount() <= size, "the coded data fits the packet");
        const std::uint8_t* bytes = sequence->Bytes();
        const bool startCode = sequence->startCodeKind == 2
                                   ? bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 1
                                   : sequence->startCodeKind == 1 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1;
        Require(startCode, "the coded data begins with the start code it is said to have");
    }
    Require(Inside(pointing.dataPointer, pointing.dataLength, packet.data(), packet.size()),
            "pointer mode points inside the packet");
    Require(pointing.FrameCount() == copied.FrameCount(), "both modes list the same frame times");
    // Past the end of the table the read position gives the last time, never a read past it.
    pointing.timeIndex = pointing.FrameCount() + 5;
    const double last = pointing.TimeAtIndex();
    Require(std::memcmp(&last, &pointing.times.back(), sizeof last) == 0, "past the table the last time");
    return 0;
}
