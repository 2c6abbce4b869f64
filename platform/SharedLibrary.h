#pragma once
// A shared library loaded at run time and resolved eagerly. Closing it releases the handle
// but leaves the code mapped: libraries built over codec libraries keep static state that
// cannot be unloaded safely, and a later load finds them resident.
#include <memory>
#include <string>

namespace platform {

class SharedLibrary {
public:
    // Loads `path` (a file name alone takes the default search); null when it cannot be
    // loaded.
    static std::unique_ptr<SharedLibrary> Open(const std::string& path);
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Address of an exported name, null when the library has none.
    void* Find(const char* name) const;

private:
    explicit SharedLibrary(void* handle) : handle_(handle) {}
    void* handle_;
};

}  // namespace platform
