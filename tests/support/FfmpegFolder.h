#pragma once
// The program folder's "ffmpeg" subfolder, which the stream runner starts its children from.
#include <string>

#include "tests/support/TestPaths.h"

namespace testsupport {

inline std::string ProgramFfmpegFolder() { return testsupport::ProgramFolder() + "/ffmpeg"; }

}  // namespace testsupport
