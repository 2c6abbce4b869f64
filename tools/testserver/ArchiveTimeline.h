#pragma once
// The archive of the test video server: every camera has a frame at each step of a fixed
// timeline, camera k offset by k/count of a step, so that frames of all cameras have
// distinct times and the order by time is the order by (step, camera).
#include <cstdint>
#include <optional>
#include <vector>

namespace testserver {

struct ArchiveFrameRef {
    long index;    // step of the timeline
    int position;  // camera position 0 .. count-1
    double time;   // OLE date
};

class ArchiveTimeline {
public:
    ArchiveTimeline(double begin, double stepSeconds, long frames, int cameraCount);

    double Begin() const;
    double End() const;  // time of the last frame
    double TimeOf(long index, int position) const;

    // Forward: the first frame at or after time; backward: the last at or before it.
    std::optional<ArchiveFrameRef> Find(double time, bool forward) const;
    // The next (or previous) frame of a selected camera, starting at `from` itself when
    // inclusive. selected is indexed by camera position; missing entries count as not selected.
    std::optional<ArchiveFrameRef> Step(const ArchiveFrameRef& from, bool inclusive, bool forward,
                                        const std::vector<bool>& selected) const;
    // Whether the camera has a frame in [from, to).
    bool HasFrameIn(int position, double from, double to) const;

private:
    double begin_;
    double step_;  // days
    long frames_;
    int count_;
};

}  // namespace testserver
