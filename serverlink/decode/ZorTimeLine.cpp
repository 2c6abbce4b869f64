/*
 * Start anchors a picture time at the current clock reading. Position scales the clock time
 * elapsed since then by the speed and records the positions both forward and backward.
 */
#include "serverlink/decode/ZorTimeLine.h"

void ZorTimeLine::Start(double position) {
    startPosition_ = lastForward_ = lastBackward_ = position;
    startClock_ = clock_->LocalNow();
    unanchored_ = false;
}

double ZorTimeLine::Position(bool forward) {
    const double elapsed = (clock_->LocalNow() - startClock_) * speed_;
    lastBackward_ = startPosition_ - elapsed;
    lastForward_ = startPosition_ + elapsed;
    return forward ? lastForward_ : lastBackward_;
}
