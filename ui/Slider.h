#pragma once
// A horizontal slider. As a real one, it moves first and then reports the scroll code to
// its owner.
#include "ui/Control.h"

namespace ui {

class Slider : public Control {
public:
    using Control::Control;

    void SetRange(int minimum, int maximum, bool redraw = false);
    int GetRangeMin() const { return min_; }
    int GetRangeMax() const { return max_; }
    void SetPos(int position);
    int GetPos() const { return pos_; }
    void SetPageSize(int size) { page_ = size; }
    int GetPageSize() const { return page_; }
    void SetLineSize(int size) { line_ = size; }
    int GetLineSize() const { return line_; }

    // Where a scroll code takes the slider from where it is; `thumb` is the pointer's
    // position for the thumb codes.
    int PositionAfter(int code, int thumb) const;
    // The slider is at `position` after the operator's action `code`; the owner gets the
    // scroll message.
    void UserScrolled(int code, int position);

private:
    int Clamp(int value) const;

    int min_ = 0;
    int max_ = 100;
    int pos_ = 0;
    int page_ = 10;
    int line_ = 1;
};

}  // namespace ui
