/*
 * Returns folders fixed at build time by macros the build defines; adjacent string literals join
 * at compile time.
 */
#include "tests/support/TestPaths.h"

namespace testsupport {

std::string ProgramFolder() { return VANTREL_PROGRAM_DIR; }
std::string SourceFolder() { return VANTREL_SOURCE_DIR; }
std::string FixturesFolder() { return VANTREL_SOURCE_DIR "/tests/fixtures"; }
std::string ScreenshotFolder() { return VANTREL_BUILD_DIR "/screenshots"; }

}  // namespace testsupport
