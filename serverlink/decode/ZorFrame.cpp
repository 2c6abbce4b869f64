/*
 * Copy construction and copy assignment both go through CopyFrame. CopyFrame copies every field
 * with CopyFrameFields, then replaces the bytes with vector assign, which reuses the destination's
 * buffer when its capacity suffices.
 */
#include "serverlink/decode/ZorFrame.h"

// The members start from their defaults and are then overwritten, so a copied frame begins with an
// empty buffer.
TZorFrame::TZorFrame(const TZorFrame& other) { CopyFrame(*this, other); }

TZorFrame& TZorFrame::operator=(const TZorFrame& other) { return CopyFrame(*this, other); }

TZorFrame& CopyFrame(TZorFrame& destination, const TZorFrame& source) {
    // Self-assignment returns at once.
    if (&destination == &source) return destination;
    CopyFrameFields(destination, source);
    destination.data.assign(source.data.begin(), source.data.end());
    return destination;
}

void CopyFrameFields(TZorFrame& destination, const TZorFrame& source) {
    destination.camera = source.camera;
    destination.time = source.time;
    destination.width = source.width;
    destination.height = source.height;
    destination.colour = source.colour;
    destination.format = source.format;
    destination.archiveSlot = source.archiveSlot;
    destination.reserved = source.reserved;
    destination.complete = source.complete;
    destination.reservedTime = source.reservedTime;
}
