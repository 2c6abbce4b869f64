#pragma once
// Maps the wall clock to picture time: anchored at a picture time and a wall time, it
// advances with the clock at its speed.
#include "common/Clock.h"

class ZorTimeLine {
public:
    explicit ZorTimeLine(const timing::Clock& clock) : clock_(&clock) {}

    // Anchors the picture time `position` at the current wall time.
    void Start(double position);
    // The picture time now, going forward or backward from the anchor.
    double Position(bool forward);

    bool Unanchored() const { return unanchored_; }
    void Unanchor() { unanchored_ = true; }
    // Late frames count down from -1, early ones up from 1.
    int& LateEarlyCounter() { return lateEarly_; }

private:
    const timing::Clock* clock_;
    double speed_ = 1.0;
    double startPosition_ = 0;
    double startClock_ = 0;
    double lastForward_ = 0;
    double lastBackward_ = 0;
    bool unanchored_ = true;
    int lateEarly_ = 0;
};
