#pragma once
// The decoder library, loaded at run time. Without it (or without the functions the
// system calls) the binding is unusable and coded-video cameras simply give no pictures.
#include "serverlink/decode/MerovaxApi.h"

#include <memory>
#include <string>

namespace platform {
class SharedLibrary;
}

namespace processing {

// The ten functions, level 1 first. Filled from the library, or by tests with fakes.
struct MerovaxFunctions {
    MerovaxGetDecoderFn GetDecoder = nullptr;
    MerovaxReleaseDecoderFn ReleaseDecoder = nullptr;
    MerovaxSetParamsFn SetParams = nullptr;
    MerovaxSetBytesFn SetBytes = nullptr;
    MerovaxGetFrameInfoFn GetFrameInfo = nullptr;
    MerovaxGetFrameFn GetFrame = nullptr;
    MerovaxGetDecType2Fn GetDecType2 = nullptr;
    MerovaxSetParams2Fn SetParams2 = nullptr;
    MerovaxSetParser2Fn SetParser2 = nullptr;
    MerovaxGetFrame2Fn GetFrame2 = nullptr;
};

class MerovaxBinding {
public:
    static constexpr const char* kLibraryName = "libMerovax_64.so";

    // Loads the library from `programFolder` (ending in '/'), else by the default search.
    static std::unique_ptr<MerovaxBinding> Load(const std::string& programFolder);
    explicit MerovaxBinding(const MerovaxFunctions& functions);
    ~MerovaxBinding();
    MerovaxBinding(const MerovaxBinding&) = delete;
    MerovaxBinding& operator=(const MerovaxBinding&) = delete;

    bool Usable() const { return usable_; }
    int Level() const { return level_; }
    bool Loaded() const { return library_ != nullptr; }
    // Valid only while Usable().
    const MerovaxFunctions& Functions() const { return functions_; }

private:
    MerovaxBinding(std::unique_ptr<platform::SharedLibrary> library,
                   const MerovaxFunctions& functions);

    // Declared first so that it is unloaded last.
    std::unique_ptr<platform::SharedLibrary> library_;
    MerovaxFunctions functions_;
    bool usable_ = false;
    int level_ = 0;
};

}  // namespace processing
