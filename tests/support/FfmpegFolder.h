#pragma once
// The program folder's "ffmpeg" subfolder, which the stream runner starts its children from.
#include <string>

namespace testsupport {

inline std::string ProgramFfmpegFolder() { return std::string(VANTREL_PROGRAM_DIR) + "/ffmpeg"; }

}  // namespace testsupport
