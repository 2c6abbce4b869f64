/*
 * Keeps a slider's range and position, clamping each position into min_..max_ and calling
 * Changed(Change::Value) after each move. PositionAfter only computes where a scroll code would
 * land. UserScrolled moves there first and only then dispatches the scroll to the owner, so the
 * owner reads the new position.
 */
#include "ui/Slider.h"

#include <algorithm>

#include "ui/Dialog.h"
#include "ui/WindowCodes.h"

namespace ui {

void Slider::SetRange(int minimum, int maximum, bool) {
    min_ = minimum;
    // A maximum below the minimum collapses onto it: SetRange(10, 5) gives 10..10, which keeps
    // std::clamp's lo <= hi precondition.
    max_ = std::max(minimum, maximum);
    pos_ = Clamp(pos_);
    Changed(Change::Value);
}

void Slider::SetPos(int position) {
    pos_ = Clamp(position);
    Changed(Change::Value);
}

int Slider::Clamp(int value) const { return std::clamp(value, min_, max_); }

int Slider::PositionAfter(int code, int thumb) const {
    switch (code) {
        case SB_LINELEFT: return Clamp(pos_ - line_);
        case SB_LINERIGHT: return Clamp(pos_ + line_);
        case SB_PAGELEFT: return Clamp(pos_ - page_);
        case SB_PAGERIGHT: return Clamp(pos_ + page_);
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK: return Clamp(thumb);
        case SB_LEFT: return min_;
        case SB_RIGHT: return max_;
        default: return pos_;
    }
}

void Slider::UserScrolled(int code, int position) {
    pos_ = Clamp(position);
    Changed(Change::Value);
    Owner().DispatchHScroll(*this, code, pos_);
}

}  // namespace ui
