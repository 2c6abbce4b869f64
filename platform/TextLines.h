#pragma once
// Lines of the text files that came from Windows: LF and CR LF are read, CR LF is written.
#include <string>
#include <vector>

namespace platform {

// The lines without their ends; a last line without an end counts, an empty tail does not.
std::vector<std::string> SplitTextLines(const std::string& contents);

// Every line followed by CR LF, so the text always ends with a line end.
std::string JoinTextLines(const std::vector<std::string>& lines);

}  // namespace platform
