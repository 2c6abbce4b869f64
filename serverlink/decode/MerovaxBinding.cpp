/*
 * Loads the decoder shared library and fills a MerovaxFunctions table by looking up ten exported
 * functions by name. It then grades the table as usable at level 1 or 2, or unusable at level 0.
 * Load tries the program folder first and the default search second. A missing library or symbol
 * leaves null pointers, so Load still returns a binding, only an unusable one. The binding keeps
 * the library handle, and the resolved pointers depend on the library staying loaded.
 */
#include "serverlink/decode/MerovaxBinding.h"

#include "platform/SharedLibrary.h"

namespace processing {
namespace {

template <typename Fn>
void Resolve(const platform::SharedLibrary& library, const char* name, Fn& target) {
    // A name the library does not export leaves the target as whatever Find returns for it, which
    // the constructor then grades as missing.
    target = reinterpret_cast<Fn>(library.Find(name));
}

}  // namespace

std::unique_ptr<MerovaxBinding> MerovaxBinding::Load(const std::string& programFolder) {
    std::unique_ptr<platform::SharedLibrary> library;
    // The folder is prefixed as it stands, so it must end in '/'. An empty folder skips this
    // attempt.
    if (!programFolder.empty()) library = platform::SharedLibrary::Open(programFolder + kLibraryName);
    if (!library) library = platform::SharedLibrary::Open(kLibraryName);
    MerovaxFunctions functions;
    // Without a library every pointer keeps its null default, so the constructor yields level 0.
    if (library) {
        Resolve(*library, "GetDecoder", functions.GetDecoder);
        Resolve(*library, "ReleaseDecoder", functions.ReleaseDecoder);
        Resolve(*library, "SetParams", functions.SetParams);
        Resolve(*library, "SetBytes", functions.SetBytes);
        Resolve(*library, "GetFrameInfo", functions.GetFrameInfo);
        Resolve(*library, "GetFrame", functions.GetFrame);
        Resolve(*library, "GetDecType2", functions.GetDecType2);
        Resolve(*library, "SetParams2", functions.SetParams2);
        Resolve(*library, "SetParser2", functions.SetParser2);
        Resolve(*library, "GetFrame2", functions.GetFrame2);
    }
    return std::unique_ptr<MerovaxBinding>(new MerovaxBinding(std::move(library), functions));
}

// Builds a binding around supplied functions with no library, as tests do; Loaded() is then false
// even when Usable() is true.
MerovaxBinding::MerovaxBinding(const MerovaxFunctions& functions)
    : MerovaxBinding(nullptr, functions) {}

MerovaxBinding::MerovaxBinding(std::unique_ptr<platform::SharedLibrary> library,
                               const MerovaxFunctions& functions)
    : library_(std::move(library)), functions_(functions) {
    const MerovaxFunctions& f = functions_;
    const bool levelOne = f.GetDecoder && f.ReleaseDecoder && f.SetParams && f.SetBytes &&
                          f.GetFrameInfo && f.GetFrame;
    const bool levelTwo = f.GetDecType2 && f.SetParams2 && f.SetParser2 && f.GetFrame2;
    usable_ = levelOne;
    // Level two counts only on top of a complete level one: all four level-two functions without
    // the six level-one ones still give level 0.
    level_ = levelOne ? (levelTwo ? 2 : 1) : 0;
}

MerovaxBinding::~MerovaxBinding() = default;

}  // namespace processing
