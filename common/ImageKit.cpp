/*
 * Resizes packed YUYV and 8-bit grey pictures bilinearly through four status-returning steps,
 * GetSize, Init, GetBufferSize and Linear, driven in that order by RunResize. Init writes a spec:
 * a tagged head, then 64-byte-aligned tables giving each destination byte column and each
 * destination row its two source taps and weight, plus a plan of 16-byte windows for the vector
 * kernels. Linear reads the spec back, interpolates each needed source row across into one of two
 * float slots in the caller's work area, and blends pairs of slots into destination rows. The
 * planar-to-YUY2 packers and colour conversions only loop over the Kernels() routines.
 */
#include "common/ImageKit.h"

#include "common/ImageKitRows.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

using imagekit::Kernels;

// Each spec starts with its family's tag; ReadHead compares the first aligned word with it, so the
// YUYV calls refuse a grey spec and the grey calls a YUYV one.
constexpr std::int32_t kYuyvSpecTag = 0x4B61738B;
constexpr std::int32_t kGraySpecTag = 0x4B617389;
// Specs and their tables start at 64-byte boundaries; each size handed out includes 64 spare bytes
// so AlignPointer can move a caller's pointer up to a boundary.
constexpr std::int64_t kAlignment = 64;
// 2^31 bytes: sizes are returned and row steps passed as int, so every size and picture must stay
// below it.
constexpr std::int64_t kSizeLimit = std::int64_t(1) << 31;
// Column entries per window of the vector row interpolation.
constexpr int kGroup = 4;
// The bytes one group's shuffle can pick from: all taps of a group must lie within 16 consecutive
// row bytes for the vector path.
constexpr int kWindow = 16;
// Filler for shuffle lanes that take no source byte: lanes 1 and 3 of each entry, entries past the
// last column, and every lane once a group does not fit.
constexpr std::uint8_t kZeroLane = 0x80;

// The head of a spec; the column and row tables follow it at 64-byte boundaries.
struct SpecHead {
    std::int32_t tag;
    std::int32_t interpolation;
    std::int32_t antialiasing;
    std::int32_t channels;
    ImageSize source;
    ImageSize destination;
    // Destination columns (YUYV: luma columns), chroma pairs and rows whose position lies
    // before the first or at or beyond the last source sample.
    std::int32_t columnsBefore;
    std::int32_t columnsBeyond;
    std::int32_t chromaBefore;
    std::int32_t chromaBeyond;
    std::int32_t rowsBefore;
    std::int32_t rowsBeyond;
    // Whether every group of four column entries reads within one 16-byte window, and
    // whether both groups of every pair read within the same one.
    std::int32_t windowsFit;
    std::int32_t pairsShareWindows;
};

// Rounds up to a multiple of 64, e.g. 100 gives 128 and 128 stays 128.
std::int64_t AlignUp(std::int64_t value) { return (value + kAlignment - 1) / kAlignment * kAlignment; }

template <typename T>
T* AlignPointer(T* pointer) {
    const auto address = reinterpret_cast<std::uintptr_t>(pointer);
    // Steps forward by the bytes up to the next 64-byte boundary; every caller passes a byte
    // pointer, so the step in elements is a step in bytes.
    return pointer + (AlignUp(static_cast<std::int64_t>(address)) - static_cast<std::int64_t>(address));
}

// Byte offsets, from the aligned start of a spec, of its tables. A YUYV spec has one column
// entry per destination byte of a row (luma and chroma interleaved as they are written), a
// grey spec one per destination column; both have one row entry per destination row.
struct SpecLayout {
    std::int64_t columnFirst, columnSecond, columnFraction;
    std::int64_t windowStart, shufflePair;
    std::int64_t rowFirst, rowSecond, rowFraction;
    std::int64_t end;
};

// Lays out eight tables of four-byte entries one after another after the aligned head, each
// starting at a 64-byte boundary; end is the spec's size without the alignment slack.
SpecLayout LayoutOf(std::int64_t columns, std::int64_t rows) {
    SpecLayout layout{};
    std::int64_t at = AlignUp(sizeof(SpecHead));
    const auto place = [&at](std::int64_t count) {
        const std::int64_t offset = at;
        at = AlignUp(at + count * 4);
        return offset;
    };
    // Whole pairs of groups: the planner writes both groups of the last pair.
    const std::int64_t groups = (columns + 2 * kGroup - 1) / (2 * kGroup) * 2;
    layout.columnFirst = place(columns);
    layout.columnSecond = place(columns);
    layout.columnFraction = place(columns);
    layout.windowStart = place(groups);
    layout.shufflePair = place(groups * 4);
    layout.rowFirst = place(rows);
    layout.rowSecond = place(rows);
    layout.rowFraction = place(rows);
    layout.end = at;
    return layout;
}

// One column entry per destination byte: two per pixel, a luma byte then a chroma byte.
std::int64_t YuyvColumns(int destinationWidth) { return 2 * std::int64_t(destinationWidth); }

// One entry of a column or row table.
struct Tap {
    std::int32_t first;
    std::int32_t second;
    float fraction;
    bool before;
    bool beyond;
};

// pos = (i + 0.5) * (S / D) - 0.5 in double; the sample indices are clamped to 0..limit - 1.
Tap MapPosition(int index, double ratio, int sourceLength, int limit) {
    // E.g. S 640, D 320: i 0 gives 0.5, taps 0 and 1, weight 0.5. S 4, D 8: i 0 gives -0.25, both
    // taps clamp to 0 with weight 0.75 and before is set, so the edge sample is repeated.
    const double position = (index + 0.5) * ratio - 0.5;
    const double below = std::floor(position);
    const int first = static_cast<int>(below);
    return Tap{std::clamp(first, 0, limit - 1), std::clamp(first + 1, 0, limit - 1),
               static_cast<float>(position - below), position < 0, position >= sourceLength - 1};
}

// Typed views of one spec's tables at a layout's offsets; it owns nothing, so its writes go
// straight into the spec area.
class SpecTables {
public:
    SpecTables(std::uint8_t* base, const SpecLayout& layout)
        : columnFirst(reinterpret_cast<std::int32_t*>(base + layout.columnFirst)),
          columnSecond(reinterpret_cast<std::int32_t*>(base + layout.columnSecond)),
          columnFraction(reinterpret_cast<float*>(base + layout.columnFraction)),
          windowStart(reinterpret_cast<std::int32_t*>(base + layout.windowStart)),
          shufflePair(base + layout.shufflePair),
          rowFirst(reinterpret_cast<std::int32_t*>(base + layout.rowFirst)),
          rowSecond(reinterpret_cast<std::int32_t*>(base + layout.rowSecond)),
          rowFraction(reinterpret_cast<float*>(base + layout.rowFraction)) {}

    void SetColumn(int k, const Tap& tap, int scale, int offset) {
        // Byte offsets within a source row: tap index times the bytes per step plus the byte's
        // place, e.g. luma tap 10 gives 20, and the V of chroma pair 5 gives 5 * 4 + 3 = 23.
        columnFirst[k] = tap.first * scale + offset;
        columnSecond[k] = tap.second * scale + offset;
        columnFraction[k] = tap.fraction;
    }
    void SetRow(int k, const Tap& tap) {
        rowFirst[k] = tap.first;
        rowSecond[k] = tap.second;
        rowFraction[k] = tap.fraction;
    }

    // Places each group of four entries in a 16-byte window of a source row of rowBytes
    // bytes, both groups of a pair (2p, 2p + 1) in one window where their bytes allow it.
    // Returns whether every group fits (false for strong reductions) and sets pairsShare
    // when every pair shares its window.
    bool PlanWindows(int columns, int rowBytes, bool* pairsShare) {
        // A row shorter than one window holds no group, so nothing fits and every lane stays
        // filler.
        bool fit = rowBytes >= kWindow;
        *pairsShare = fit;
        const auto span = [&](int begin, int end, std::int32_t* start) {
            const std::int32_t low = *std::min_element(columnFirst + begin, columnFirst + end);
            const std::int32_t high = *std::max_element(columnSecond + begin, columnSecond + end);
            *start = std::max(0, std::min(low, rowBytes - kWindow));
            return high - *start < kWindow;
        };
        // g walks pairs of groups: 2p and 2p + 1 cover entries 8p to 8p + 7, trying one shared
        // window first and separate windows only when the pair does not fit in one.
        for (int g = 0; g * kGroup < columns; g += 2) {
            const int begin = g * kGroup;
            const int middle = std::min(columns, begin + kGroup);
            const int end = std::min(columns, begin + 2 * kGroup);
            std::int32_t shared = 0;
            if (span(begin, end, &shared)) {
                windowStart[g] = windowStart[g + 1] = shared;
            } else {
                *pairsShare = false;
                fit = span(begin, middle, &windowStart[g]) && fit;
                // A pair with a single group leaves windowStart[g + 1] unwritten in this branch;
                // all of that group's lanes are filler.
                if (middle < end)
                    fit = span(middle, end, &windowStart[g + 1]) && fit;
            }
            // Lanes of all eight entries are written, those past the end as filler; once any group
            // has failed, this and every later group's lanes stay filler too.
            for (int k = begin; k < begin + 2 * kGroup; ++k) {
                std::uint8_t* lane = shufflePair + 4 * k;
                std::fill(lane, lane + 4, kZeroLane);
                if (k < end && fit) {
                    const std::int32_t start = windowStart[k / kGroup];
                    // Offsets of both taps within their group's window, under 16 because the span
                    // check passed.
                    lane[0] = static_cast<std::uint8_t>(columnFirst[k] - start);
                    lane[2] = static_cast<std::uint8_t>(columnSecond[k] - start);
                }
            }
        }
        *pairsShare = *pairsShare && fit;
        return fit;
    }

    std::int32_t* columnFirst;
    std::int32_t* columnSecond;
    float* columnFraction;
    std::int32_t* windowStart;
    std::uint8_t* shufflePair;
    std::int32_t* rowFirst;
    std::int32_t* rowSecond;
    float* rowFraction;
};

// Recomputes the layout from the head alone, so the writer and every reader agree on table offsets
// without storing them.
SpecLayout LayoutOfSpec(const SpecHead& head) {
    const std::int64_t columns = head.tag == kYuyvSpecTag ? YuyvColumns(head.destination.width)
                                                          : head.destination.width;
    return LayoutOf(columns, head.destination.height);
}

bool ReadHead(const std::uint8_t* specArea, std::int32_t tag, SpecHead* head) {
    const std::uint8_t* base = AlignPointer(specArea);
    std::int32_t found = 0;
    // Copied out rather than cast, since the area holds raw bytes; the tag is compared before the
    // rest of the head is read.
    std::memcpy(&found, base, sizeof found);
    if (found != tag)
        return false;
    std::memcpy(head, base, sizeof *head);
    return true;
}

// Whether the spec area holds the spec of this family for these sizes.
bool HoldsSpecOf(const std::uint8_t* specArea, std::int32_t tag, ImageSize source, ImageSize destination) {
    // Lets RunResize keep a spec from an earlier call: same family tag and the same four sizes.
    SpecHead head{};
    return ReadHead(specArea, tag, &head) && head.source.width == source.width &&
           head.source.height == source.height && head.destination.width == destination.width &&
           head.destination.height == destination.height;
}

void FillRows(SpecHead& head, SpecTables& tables) {
    // Rows use the same mapping as columns, over the heights, and store source row indices rather
    // than byte offsets.
    const double ratio = double(head.source.height) / double(head.destination.height);
    for (int i = 0; i < head.destination.height; ++i) {
        const Tap tap = MapPosition(i, ratio, head.source.height, head.source.height);
        tables.SetRow(i, tap);
        head.rowsBefore += tap.before;
        head.rowsBeyond += tap.beyond;
    }
}

void WriteSpec(std::uint8_t* specArea, std::int32_t tag, ImageSize source, ImageSize destination) {
    std::uint8_t* base = AlignPointer(specArea);
    // The counters start at zero and are summed while the tables are filled; this local head is
    // copied over the spec's start only at the end.
    SpecHead head{tag, kInterpolationLinear, 0, 1, source, destination, 0, 0, 0, 0, 0, 0, 0, 0};
    SpecTables tables(base, LayoutOfSpec(head));
    const double ratio = double(source.width) / double(destination.width);
    if (tag == kYuyvSpecTag) {
        // Chroma is mapped over whole source pixel pairs, width / 2 of them, at the same ratio as
        // luma.
        const int pairs = source.width / 2;
        for (int x = 0; x < destination.width; ++x) {
            const Tap luma = MapPosition(x, ratio, source.width, source.width);
            // Luma of pixel x reads Y bytes at 2 * tap: tap 10 is byte 20.
            tables.SetColumn(2 * x, luma, 2, 0);
            head.columnsBefore += luma.before;
            head.columnsBeyond += luma.beyond;
            // The chroma byte that follows this Y: U of the pair for even x, V for odd x.
            const int pair = x / 2;
            const Tap chroma = MapPosition(pair, ratio, pairs, pairs);
            tables.SetColumn(2 * x + 1, chroma, 4, x % 2 == 0 ? 1 : 3);
            // Counted once per destination pair, since its U and V share one tap.
            if (x % 2 == 0) {
                head.chromaBefore += chroma.before;
                head.chromaBeyond += chroma.beyond;
            }
        }
    } else {
        for (int x = 0; x < destination.width; ++x) {
            const Tap tap = MapPosition(x, ratio, source.width, source.width);
            tables.SetColumn(x, tap, 1, 0);
            head.columnsBefore += tap.before;
            head.columnsBeyond += tap.beyond;
        }
    }
    FillRows(head, tables);
    const bool yuyv = tag == kYuyvSpecTag;
    bool pairsShare = false;
    // A YUYV source row has 2 * width bytes, the range the byte offsets above lie in.
    head.windowsFit = tables.PlanWindows(static_cast<int>(yuyv ? YuyvColumns(destination.width) : destination.width),
                                         yuyv ? 2 * source.width : source.width, &pairsShare);
    head.pairsShareWindows = pairsShare;
    std::memcpy(base, &head, sizeof head);
}

// 0 passes as a known kind; the GetSize calls then refuse it as not implemented.
bool ValidInterpolation(int kind) {
    return kind == 0 || kind == kInterpolationNearest || kind == kInterpolationLinear ||
           kind == kInterpolationCubic || kind == kInterpolationSuper || kind == kInterpolationLanczos;
}

// Pictures are addressed with int row steps and sizes, so neither may reach 2^31 bytes.
bool TooLarge(ImageSize a, ImageSize b, int bytesPerPixel) {
    // E.g. 32768 by 32768 YUYV is exactly 2^31 bytes and is refused.
    return std::int64_t(a.width) * a.height * bytesPerPixel >= kSizeLimit ||
           std::int64_t(b.width) * b.height * bytesPerPixel >= kSizeLimit;
}

bool AnyZero(ImageSize a, ImageSize b) { return a.width == 0 || a.height == 0 || b.width == 0 || b.height == 0; }

// Work area: two rows of row values, each one float per destination byte of a spec row.
std::int64_t WorkSize(std::int64_t rowValues) { return kAlignment + 2 * AlignUp(rowValues * 4); }

// Entries [begin, begin + count) of a row: whole groups of four with the vector loops when
// their windows fit, the entries around them one by one.
void InterpolateRow(const imagekit::RowKernels& kernels, const std::uint8_t* row, const imagekit::HorizontalPlan& plan,
                    int begin, int count, float* out) {
    // Without a fitting plan the vector kernel is never called and every entry goes through
    // InterpolateEntries.
    if (!plan.windowsFit) {
        imagekit::InterpolateEntries(row, plan, begin, count, out);
        return;
    }
    // Entries up to the next multiple of four go one by one: begin 6 and count 20 give 2 single
    // entries, groups 2 to 5 (entries 8 to 23) in the vector loop, then entries 24 and 25 alone.
    const int head = std::min(count, (kGroup - begin % kGroup) % kGroup);
    imagekit::InterpolateEntries(row, plan, begin, head, out);
    const int groups = (count - head) / kGroup;
    kernels.interpolateGroups(row, plan, (begin + head) / kGroup, groups, out + head);
    const int done = head + kGroup * groups;
    imagekit::InterpolateEntries(row, plan, begin + done, count - done, out + done);
}

// The resize itself: destination rows [top, top + rows) and row bytes [left, left + count) of
// the spec's destination, written from `destination` on. Each source row's values are made
// once and kept while consecutive destination rows still use them.
void ResizeTile(const SpecHead& head, const std::uint8_t* specArea, const std::uint8_t* source, int sourceStep,
                std::uint8_t* destination, int destinationStep, int left, int count, int top, int rows,
                std::uint8_t* work) {
    const std::uint8_t* base = AlignPointer(specArea);
    const SpecLayout layout = LayoutOfSpec(head);
    const SpecTables tables(const_cast<std::uint8_t*>(base), layout);
    // The distance between two column tables is one table's aligned size, AlignUp(entries * 4),
    // which is also one float per entry: the two slots lie back to back as WorkSize counted them.
    const std::int64_t rowBytes = layout.columnSecond - layout.columnFirst;
    float* slots[2] = {reinterpret_cast<float*>(AlignPointer(work)),
                       reinterpret_cast<float*>(AlignPointer(work) + rowBytes)};
    // -1 matches no source row, so both slots start empty.
    int slotRow[2] = {-1, -1};
    const auto& kernels = Kernels();
    const imagekit::HorizontalPlan plan{tables.columnFirst, tables.columnSecond,  tables.columnFraction,
                                        head.windowsFit != 0, head.pairsShareWindows != 0, tables.windowStart,
                                        tables.shufflePair};
    const auto slotOf = [&slotRow](int sourceRow) {
        return slotRow[0] == sourceRow ? 0 : slotRow[1] == sourceRow ? 1 : -1;
    };
    // The slot of a source row's values, made in the slot other than `keep` when missing.
    const auto rowValues = [&](int sourceRow, int keep) {
        const int found = slotOf(sourceRow);
        if (found >= 0)
            return found;
        // The slot not named by keep is overwritten; keep -1 means neither must survive, and slot
        // 0 is used.
        const int s = keep == 0 ? 1 : 0;
        InterpolateRow(kernels, source + std::int64_t(sourceRow) * sourceStep, plan, left, count, slots[s]);
        slotRow[s] = sourceRow;
        return s;
    };
    for (int i = 0; i < rows; ++i) {
        const int y = top + i;
        // Keeping the slot of the second row when it is already made means no row is interpolated
        // twice while rows go down: rows (4, 5) fill slots 0 and 1, then rows (5, 6) find 5 in
        // slot 1 and make 6 in slot 0.
        const int upper = rowValues(tables.rowFirst[y], slotOf(tables.rowSecond[y]));
        const int lower = rowValues(tables.rowSecond[y], upper);
        // Blends the two slots with the row's fraction into count bytes of destination row i.
        kernels.blendRows(slots[upper], slots[lower], tables.rowFraction[y], count,
                          destination + std::int64_t(i) * destinationStep);
    }
}

// Accepts only bits inside 0xF7: the three low bits and 0x10 to 0x80; 0x08 or any higher bit is
// refused.
bool BorderBitsValid(int borderType) { return (borderType & ~0xF7) == 0; }

}  // namespace

// Packs planar 4:2:0 into YUY2 row by row: chroma row k serves luma rows 2k and 2k + 1, with
// planes[2] passed as u and planes[1] as v.
int Yuv420PlanarToYuy2(const std::uint8_t* const planes[3], const int steps[3], std::uint8_t* destination,
                       int destinationStep, ImageSize size) {
    if (planes == nullptr || planes[0] == nullptr || planes[1] == nullptr || planes[2] == nullptr ||
        destination == nullptr)
        return kImageNullPointer;
    // Both dimensions must hold at least one 2 by 2 block.
    if (size.width < 2 || size.height < 2)
        return kImageSizeError;
    const auto pack = Kernels().packYuy2;
    // Each plane advances by its own step, every row index widened to 64 bits before multiplying.
    for (int k = 0; k < size.height / 2; ++k) {
        const std::uint8_t* v = planes[1] + std::int64_t(k) * steps[1];
        const std::uint8_t* u = planes[2] + std::int64_t(k) * steps[2];
        for (int row = 2 * k; row < 2 * k + 2; ++row)
            pack(planes[0] + std::int64_t(row) * steps[0], u, v,
                 destination + std::int64_t(row) * destinationStep, size.width / 2);
    }
    return kImageOk;
}

// Like the 4:2:0 packer but with one chroma row per luma row; a height of zero or less packs
// nothing and returns kImageOk.
int Yuv422PlanarToYuy2(const std::uint8_t* const planes[3], const int steps[3], std::uint8_t* destination,
                       int destinationStep, ImageSize size) {
    if (planes == nullptr || destination == nullptr || planes[0] == nullptr || planes[1] == nullptr ||
        planes[2] == nullptr)
        return kImageNullPointer;
    if (size.width < 2)
        return kImageSizeError;
    const auto pack = Kernels().packYuy2;
    for (int row = 0; row < size.height; ++row)
        pack(planes[0] + std::int64_t(row) * steps[0], planes[2] + std::int64_t(row) * steps[2],
             planes[1] + std::int64_t(row) * steps[1], destination + std::int64_t(row) * destinationStep,
             size.width / 2);
    return kImageOk;
}

// The order of the checks decides which status a call with several faults gets: null outputs, then
// zero sizes, then bad sizes, then the interpolation kind.
int YuyvResizeGetSize(ImageSize source, ImageSize destination, int interpolation, int antialiasing,
                      int* specSize, int* initSize) {
    if (specSize == nullptr || initSize == nullptr)
        return kImageNullPointer;
    if (AnyZero(source, destination))
        return kImageNothingToDo;
    if (source.width <= 1 || source.height <= 0 || destination.width <= 1 || destination.height <= 0)
        return kImageSizeError;
    if (!ValidInterpolation(interpolation))
        return kImageBadInterpolation;
    // Antialiasing and every kind but nearest and linear stop here as not implemented.
    if (antialiasing != 0 || interpolation == 0 || interpolation == kInterpolationCubic ||
        interpolation == kInterpolationSuper || interpolation == kInterpolationLanczos)
        return kImageNotImplemented;
    if (interpolation == kInterpolationLinear && (source.width < 4 || source.height < 2))
        return kImageSizeError;
    // The 64 extra bytes let the spec pointer be aligned; initSize is set to 0 for this family.
    const std::int64_t size = kAlignment + LayoutOf(YuyvColumns(destination.width), destination.height).end;
    if (size >= kSizeLimit || TooLarge(source, destination, 2))
        return kImageSizeError;
    *specSize = static_cast<int>(size);
    *initSize = 0;
    // Odd widths still get a usable spec but only a warning, which RunResize treats as failure.
    return source.width % 2 != 0 || destination.width % 2 != 0 ? kImageWarning : kImageOk;
}

int YuyvResizeInit(ImageSize source, ImageSize destination, std::uint8_t* spec) {
    // Writes a linear spec whatever kind GetSize was asked about; the size checks repeat GetSize's
    // for linear.
    if (spec == nullptr)
        return kImageNullPointer;
    if (AnyZero(source, destination))
        return kImageNothingToDo;
    if (source.width <= 1 || source.height <= 0 || destination.width <= 1 || destination.height <= 0 ||
        source.width < 4 || source.height < 2)
        return kImageSizeError;
    WriteSpec(spec, kYuyvSpecTag, source, destination);
    return source.width % 2 != 0 || destination.width % 2 != 0 ? kImageWarning : kImageOk;
}

int YuyvResizeGetBufferSize(const std::uint8_t* spec, ImageSize destination, int* workSize) {
    if (spec == nullptr || workSize == nullptr)
        return kImageNullPointer;
    if (destination.width == 0 || destination.height == 0)
        return kImageNothingToDo;
    SpecHead head{};
    // The work size comes from the spec's own destination width; the requested one only chooses
    // between kImageOk and a warning.
    if (!ReadHead(spec, kYuyvSpecTag, &head))
        return kImageWrongSpec;
    if (destination.width <= 1 || destination.height <= 0)
        return kImageSizeError;
    // E.g. destination width 320: 640 row values, 64 + 2 * 2560 = 5184 bytes.
    const std::int64_t size = WorkSize(YuyvColumns(head.destination.width));
    if (size >= kSizeLimit)
        return kImageSizeError;
    *workSize = static_cast<int>(size);
    const bool exceeds =
        destination.width > head.destination.width || destination.height > head.destination.height;
    return destination.width % 2 != 0 || exceeds ? kImageWarning : kImageOk;
}

int YuyvResizeLinear(const std::uint8_t* source, int sourceStep, std::uint8_t* destination, int destinationStep,
                     ImagePoint destinationOffset, ImageSize destinationSize, int borderType,
                     const std::uint8_t* /*borderValue*/, const std::uint8_t* spec, std::uint8_t* work) {
    // Checks run in this order, so a zero-sized tile returns kImageNothingToDo even with null
    // pointers.
    if (destinationSize.width == 0 || destinationSize.height == 0)
        return kImageNothingToDo;
    if (destinationSize.width < 2 || destinationSize.height <= 0)
        return kImageSizeError;
    if (source == nullptr || destination == nullptr || spec == nullptr || work == nullptr)
        return kImageNullPointer;
    SpecHead head{};
    if (!ReadHead(spec, kYuyvSpecTag, &head))
        return kImageWrongSpec;
    const ImagePoint at = destinationOffset;
    if (at.x < 0 || at.y < 0 || at.x >= head.destination.width || at.y >= head.destination.height)
        return kImageOffsetOutside;
    // Pixels come in pairs that share U and V, so a tile must start at an even pixel.
    if (at.x % 2 != 0)
        return kImageOddOffset;
    if (!BorderBitsValid(borderType))
        return kImageBadBorder;
    // The source is the whole picture, so "in memory" has no samples beyond it to read and
    // behaves as replication: nothing is ever read outside the source.
    if (borderType != kBorderReplicate && borderType != kBorderInMemory)
        return kImageNotImplemented;
    // The tile is clipped to the spec's destination: width 320, at.x 300 and a requested 40 give
    // 20 pixels and a warning.
    const int width = std::min(destinationSize.width, head.destination.width - at.x);
    const int height = std::min(destinationSize.height, head.destination.height - at.y);
    // In spec bytes: pixel offset and width both double, and rows run from at.y on.
    ResizeTile(head, spec, source, sourceStep, destination, destinationStep, 2 * at.x, 2 * width, at.y, height,
               work);
    const bool cut = width < destinationSize.width || height < destinationSize.height;
    return destinationSize.width % 2 != 0 || cut ? kImageWarning : kImageOk;
}

int GrayResizeGetSize(ImageSize source, ImageSize destination, int interpolation, int antialiasing,
                      int* specSize, int* initSize) {
    if (specSize == nullptr || initSize == nullptr)
        return kImageNullPointer;
    if (AnyZero(source, destination))
        return kImageNothingToDo;
    // Zero sizes have already returned, so only negatives are errors here.
    if (source.width < 0 || source.height < 0 || destination.width < 0 || destination.height < 0)
        return kImageSizeError;
    if (!ValidInterpolation(interpolation))
        return kImageBadInterpolation;
    if (antialiasing != 0 && (interpolation == kInterpolationNearest || interpolation == kInterpolationSuper))
        return kImageNotImplemented;
    if (interpolation == 0)
        return kImageNotImplemented;
    if (interpolation == kInterpolationLinear && (source.width < 2 || source.height < 2))
        return kImageSizeError;
    if ((interpolation == kInterpolationCubic || interpolation == kInterpolationLanczos) &&
        (source.width < 4 || source.height < 4))
        return kImageSizeError;
    // Super sampling only shrinks: any growing dimension is a size error.
    if (interpolation == kInterpolationSuper &&
        (destination.width > source.width || destination.height > source.height))
        return kImageSizeError;
    // Grey specs have one column entry per destination pixel, plus the same 64 bytes of slack.
    const std::int64_t size = kAlignment + LayoutOf(destination.width, destination.height).end;
    if (size >= kSizeLimit || TooLarge(source, destination, 1))
        return kImageSizeError;
    *specSize = static_cast<int>(size);
    *initSize = 0;
    return kImageOk;
}

int GrayResizeInit(ImageSize source, ImageSize destination, std::uint8_t* spec) {
    if (spec == nullptr)
        return kImageNullPointer;
    if (AnyZero(source, destination))
        return kImageNothingToDo;
    // Init needs at least two source samples each way for the linear taps.
    if (destination.width < 0 || destination.height < 0 || source.width <= 1 || source.height <= 1)
        return kImageSizeError;
    WriteSpec(spec, kGraySpecTag, source, destination);
    return kImageOk;
}

int GrayResizeGetBufferSize(const std::uint8_t* spec, ImageSize destination, int channels, int* workSize) {
    if (spec == nullptr || workSize == nullptr)
        return kImageNullPointer;
    if (destination.width == 0 || destination.height == 0)
        return kImageNothingToDo;
    SpecHead head{};
    if (!ReadHead(spec, kGraySpecTag, &head))
        return kImageWrongSpec;
    if (channels != 1 && channels != 3 && channels != 4)
        return kImageBadChannels;
    if (destination.width < 0 || destination.height < 0)
        return kImageSizeError;
    // One float per channel of every destination pixel in each of the two row slots.
    const std::int64_t size = WorkSize(std::int64_t(head.destination.width) * channels);
    if (size >= kSizeLimit)
        return kImageSizeError;
    *workSize = static_cast<int>(size);
    const bool exceeds =
        destination.width > head.destination.width || destination.height > head.destination.height;
    return exceeds ? kImageWarning : kImageOk;
}

int GrayResizeLinear(const std::uint8_t* source, int sourceStep, std::uint8_t* destination, int destinationStep,
                     ImagePoint destinationOffset, ImageSize destinationSize, int borderType,
                     const std::uint8_t* /*borderValue*/, const std::uint8_t* spec, std::uint8_t* work) {
    if (source == nullptr || destination == nullptr || spec == nullptr || work == nullptr)
        return kImageNullPointer;
    if (destinationSize.width == 0 || destinationSize.height == 0)
        return kImageNothingToDo;
    SpecHead head{};
    if (!ReadHead(spec, kGraySpecTag, &head))
        return kImageWrongSpec;
    if (destinationSize.width < 0 || destinationSize.height < 0)
        return kImageSizeError;
    const ImagePoint at = destinationOffset;
    if (at.x < 0 || at.y < 0 || at.x >= head.destination.width || at.y >= head.destination.height)
        return kImageOffsetOutside;
    // Init writes linear and no antialiasing into every spec it makes, so a spec from
    // GrayResizeInit passes this check.
    if (head.interpolation != kInterpolationLinear || head.antialiasing != 0)
        return kImageNotImplemented;
    if (!BorderBitsValid(borderType))
        return kImageBadBorder;
    // As for YUYV: the side flags (0x10 to 0x80) change nothing when the source is the whole
    // picture, and "in memory" replicates.
    const int border = borderType & 7;
    if (border != kBorderReplicate && border != kBorderInMemory)
        return kImageNotImplemented;
    const int width = std::min(destinationSize.width, head.destination.width - at.x);
    const int height = std::min(destinationSize.height, head.destination.height - at.y);
    ResizeTile(head, spec, source, sourceStep, destination, destinationStep, at.x, width, at.y, height, work);
    return width < destinationSize.width || height < destinationSize.height ? kImageWarning : kImageOk;
}

namespace {

using GetSizeCall = int (*)(ImageSize, ImageSize, int, int, int*, int*);
using InitCall = int (*)(ImageSize, ImageSize, std::uint8_t*);
using GetBufferSizeCall = int (*)(const std::uint8_t*, ImageSize, int*);
using LinearCall = int (*)(const std::uint8_t*, int, std::uint8_t*, int, ImagePoint, ImageSize, int,
                           const std::uint8_t*, const std::uint8_t*, std::uint8_t*);

// Fits the grey buffer-size call to the family's three-argument shape with one channel.
int GrayBufferSizeOneChannel(const std::uint8_t* spec, ImageSize destination, int* workSize) {
    return GrayResizeGetBufferSize(spec, destination, 1, workSize);
}

// One family's four steps, its spec tag and its bytes per pixel, so RunResize can drive either
// family.
struct ResizeFamily {
    std::int32_t tag;
    GetSizeCall getSize;
    InitCall init;
    GetBufferSizeCall getBufferSize;
    LinearCall linear;
    int bytesPerPixel;
};

// Runs GetSize, Init (skipped for a kept spec), GetBufferSize and Linear over whole, tightly
// packed pictures, reusing the caller's spec and work buffers between calls.
bool RunResize(const ResizeFamily& family, const std::vector<std::uint8_t>& source,
               std::vector<std::uint8_t>& destination, ImageSize from, ImageSize to,
               std::vector<std::uint8_t>& specBuffer, std::vector<std::uint8_t>& workBuffer) {
    // Growing a buffer can throw; the caller gets false instead of an exception.
    try {
        int specSize = 0;
        int initSize = 0;
        // Only kImageOk goes on, so warnings such as odd YUYV widths end the resize.
        if (family.getSize(from, to, kInterpolationLinear, 0, &specSize, &initSize) != kImageOk)
            return false;
        // Sizes are positive here. A short source would be read past its end.
        if (source.size() < std::size_t(from.width) * std::size_t(from.height) * family.bytesPerPixel)
            return false;
        // A spec stays at its place while its buffer keeps its size, so one made for these sizes
        // by the last call is still whole: making it again costs a tenth of a mild down-scale.
        const std::size_t specBytes = std::size_t(specSize) + std::size_t(initSize);
        const bool kept = specBuffer.size() == specBytes && HoldsSpecOf(specBuffer.data() + initSize, family.tag,
                                                                        from, to);
        // Resizing to the same size keeps the bytes, so a kept spec survives this line.
        specBuffer.resize(specBytes);
        std::uint8_t* spec = specBuffer.data() + initSize;
        if (!kept && family.init(from, to, spec) != kImageOk)
            return false;
        int workSize = 0;
        if (family.getBufferSize(spec, to, &workSize) != kImageOk)
            return false;
        destination.resize(std::size_t(to.width) * std::size_t(to.height) * family.bytesPerPixel);
        // A zero work size leaves the work buffer as it is.
        if (workSize != 0)
            workBuffer.resize(std::size_t(workSize));
        // Rows are packed, the step being width times bytes per pixel, and the tile is the whole
        // destination from 0, 0.
        return family.linear(source.data(), from.width * family.bytesPerPixel, destination.data(),
                             to.width * family.bytesPerPixel, ImagePoint{0, 0}, to, kBorderReplicate, nullptr,
                             spec, workBuffer.data()) == kImageOk;
    } catch (...) {
        return false;
    }
}

}  // namespace

bool ResizeYuyv(const std::vector<std::uint8_t>& source, std::vector<std::uint8_t>& destination, int srcW,
                int srcH, int dstW, int dstH, std::vector<std::uint8_t>& specBuffer,
                std::vector<std::uint8_t>& workBuffer) {
    // Built once on the first call and shared by later calls.
    static const ResizeFamily family{kYuyvSpecTag, YuyvResizeGetSize, YuyvResizeInit, YuyvResizeGetBufferSize,
                                     YuyvResizeLinear, 2};
    return RunResize(family, source, destination, {srcW, srcH}, {dstW, dstH}, specBuffer, workBuffer);
}

bool ResizeGray(const std::vector<std::uint8_t>& source, std::vector<std::uint8_t>& destination, int srcW,
                int srcH, int dstW, int dstH, std::vector<std::uint8_t>& specBuffer,
                std::vector<std::uint8_t>& workBuffer) {
    static const ResizeFamily family{kGraySpecTag, GrayResizeGetSize, GrayResizeInit, GrayBufferSizeOneChannel,
                                     GrayResizeLinear, 1};
    return RunResize(family, source, destination, {srcW, srcH}, {dstW, dstH}, specBuffer, workBuffer);
}

void GrayToBgr(const std::uint8_t* source, std::uint8_t* destination, int width, int height) {
    // All rows as one run of width * height pixels.
    if (width > 0 && height > 0)
        Kernels().grayToBgr(source, destination, width * height);
}

void YuyvToBgr(const std::uint8_t* source, std::uint8_t* destination, int width, int height) {
    const auto convert = Kernels().yuyvToBgr;
    // At an even width the rows follow one another without a skipped pixel: one run.
    if (width > 0 && height > 0 && width % 2 == 0 && std::int64_t(width / 2) * height <= INT_MAX) {
        // E.g. width 640 and height 480: one run of 320 * 480 pixel pairs.
        convert(source, destination, width / 2 * height);
        return;
    }
    // Otherwise row by row, source rows 2 * width bytes apart and destination rows 3 * width, each
    // converting width / 2 pairs.
    for (int row = 0; row < height; ++row)
        convert(source + std::int64_t(row) * 2 * width, destination + std::int64_t(row) * 3 * width, width / 2);
}

void ColorToGray(const std::uint8_t* source, std::uint8_t* destination, int width, int height) {
    // One run over all width * height pixels, as in GrayToBgr.
    if (width > 0 && height > 0)
        Kernels().colorToGray(source, destination, width * height);
}
