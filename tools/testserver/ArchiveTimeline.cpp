/*
 * Converts between frame positions and OLE-date times on a regular grid. TimeOf computes a frame's
 * time directly, and Find inverts that per camera with rounding. Step walks the (step, camera)
 * order, and HasFrameIn tests one camera against an interval. The constructor clamps its inputs,
 * so step, frame count and camera count are always positive.
 */
#include "tools/testserver/ArchiveTimeline.h"

#include <algorithm>
#include <cmath>

namespace testserver {

namespace {
// Times that went through a client and back compare equal within this part of a step.
constexpr double kSlack = 1e-6;
}  // namespace

// The step is clamped to at least 1 ms and turned from seconds into days; 0.04 s becomes about
// 4.63e-7 days.
ArchiveTimeline::ArchiveTimeline(double begin, double stepSeconds, long frames, int cameraCount)
    : begin_(begin), step_(std::max(stepSeconds, 0.001) / 86400.0), frames_(std::max(frames, 1L)),
      count_(std::max(cameraCount, 1)) {}

double ArchiveTimeline::Begin() const { return TimeOf(0, 0); }

double ArchiveTimeline::End() const { return TimeOf(frames_ - 1, count_ - 1); }

double ArchiveTimeline::TimeOf(long index, int position) const {
    // With 4 cameras, index 2 and position 1 lie 2.25 steps after begin.
    return begin_ + (static_cast<double>(index) + static_cast<double>(position) / count_) * step_;
}

std::optional<ArchiveFrameRef> ArchiveTimeline::Find(double time, bool forward) const {
    if (!std::isfinite(time)) return std::nullopt;
    std::optional<ArchiveFrameRef> best;
    for (int k = 0; k < count_; ++k) {
        // `x` is the distance, in steps, from camera k's first frame. Rounding it toward the
        // wanted side, with kSlack absorbing round-trip error, gives that camera's candidate.
        // Across cameras, the nearest candidate wins.
        const double x = (time - begin_) / step_ - static_cast<double>(k) / count_;
        const double bound = static_cast<double>(frames_);
        const double rounded = forward ? std::ceil(x - kSlack) : std::floor(x + kSlack);
        // A candidate past the grid on the searched side is dropped, while one short of it is
        // clamped. A forward search before begin thus yields index 0 of every camera, and camera
        // 0, the earliest, wins.
        if (rounded < 0 && !forward) continue;
        if (rounded >= bound && forward) continue;
        const long i = static_cast<long>(std::clamp(rounded, 0.0, bound - 1));
        const ArchiveFrameRef ref{i, k, TimeOf(i, k)};
        if (!best || (forward ? ref.time < best->time : ref.time > best->time)) best = ref;
    }
    return best;
}

std::optional<ArchiveFrameRef> ArchiveTimeline::Step(const ArchiveFrameRef& from, bool inclusive, bool forward,
                                                     const std::vector<bool>& selected) const {
    if (from.index < 0 || from.index >= frames_ || from.position < 0 || from.position >= count_) return std::nullopt;
    long index = from.index;
    int position = from.position;
    const long total = frames_ * count_;
    // At most total+1 positions are visited, so a selection with no true entry still ends. Leaving
    // the grid returns nullopt sooner.
    for (long n = 0; n <= total; ++n) {
        if (n > 0 || !inclusive) {
            position += forward ? 1 : -1;
            if (position == count_) position = 0, ++index;
            if (position < 0) position = count_ - 1, --index;
            if (index < 0 || index >= frames_) return std::nullopt;
        }
        if (static_cast<std::size_t>(position) < selected.size() && selected[position])
            return ArchiveFrameRef{index, position, TimeOf(index, position)};
    }
    return std::nullopt;
}

bool ArchiveTimeline::HasFrameIn(int position, double from, double to) const {
    if (position < 0 || position >= count_ || !(from < to)) return false;
    const double x = (from - begin_) / step_ - static_cast<double>(position) / count_;
    // The first frame of this camera at or after `from`, never before index 0; the answer is then
    // whether it falls before `to`.
    const double i = std::max(std::ceil(x - kSlack), 0.0);
    if (i >= static_cast<double>(frames_)) return false;
    return TimeOf(static_cast<long>(i), position) < to;
}

}  // namespace testserver
