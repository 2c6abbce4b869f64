#pragma once
// What the fuzz targets share: a promise that does not hold stops the run with its text, as
// a crash does, so libFuzzer keeps the input; and a scratch file for targets that read files.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzzcheck {

inline void Require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
}

// True when [view, view + count) lies inside [begin, begin + size).
inline bool Inside(const std::uint8_t* view, std::size_t count, const std::uint8_t* begin, std::size_t size) {
    return view >= begin && view <= begin + size && count <= static_cast<std::size_t>(begin + size - view);
}

// One file per process in the temporary folder, rewritten for every input.
inline const std::string& ScratchPath(const char* name) {
    static const std::string path = [name] {
        const char* folder = std::getenv("TMPDIR");
        return std::string(folder && *folder ? folder : "/tmp") + "/vantrel-fuzz-" + std::to_string(getpid()) + "-" +
               name;
    }();
    return path;
}

inline bool WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool written = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

}  // namespace fuzzcheck
