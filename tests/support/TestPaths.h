#pragma once
// Where the tests and benchmarks find the build's programs and the tree's files. Only one
// small object knows these folders: every other object compiles the same in any clone's
// folder, so the compiler cache serves a fresh clone elsewhere.
#include <string>

namespace testsupport {

// The program folder of the build: the programs, the decoder library, the "ffmpeg" folder.
std::string ProgramFolder();
// The root of the source tree.
std::string SourceFolder();
// The tree's tests/fixtures.
std::string FixturesFolder();
// Where the display tests leave their screenshots, in the build folder.
std::string ScreenshotFolder();

}  // namespace testsupport
