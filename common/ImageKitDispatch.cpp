/*
 * Chooses the set of row kernels the image kit runs. Kernels returns the set held in one atomic
 * pointer, filling it on first use with the highest level CpuRuns reports. UseKernels replaces it
 * with a requested level the CPU can run, and SetOf maps a level to its set, with the portable set
 * as the default.
 */
#include "common/ImageKitRows.h"

#include <atomic>

namespace imagekit {
namespace {

const RowKernels* SetOf(KernelLevel level) {
    switch (level) {
    case KernelLevel::Avx2:
        return &Avx2Kernels();
    case KernelLevel::Ssse3:
        return &Ssse3Kernels();
    default:
        return &PortableKernels();
    }
}

const RowKernels* Best() {
    // Tried from highest to lowest, so AVX2 wins when both levels run.
    for (const KernelLevel level : {KernelLevel::Avx2, KernelLevel::Ssse3})
        if (CpuRuns(level))
            return SetOf(level);
    return &PortableKernels();
}

std::atomic<const RowKernels*> chosen{nullptr};

}  // namespace

bool CpuRuns(KernelLevel level) {
    switch (level) {
    case KernelLevel::Avx2:
        return __builtin_cpu_supports("avx2");
    case KernelLevel::Ssse3:
        return __builtin_cpu_supports("ssse3");
    default:
        return true;
    }
}

const RowKernels& Kernels() {
    const RowKernels* set = chosen.load(std::memory_order_acquire);
    if (set == nullptr) {
        set = Best();
        chosen.store(set, std::memory_order_release);
    }
    return *set;
}

bool UseKernels(KernelLevel level) {
    if (!CpuRuns(level))
        return false;
    chosen.store(SetOf(level), std::memory_order_release);
    return true;
}

}  // namespace imagekit
