#pragma once
// Diagnostic lines meant for a developer's debugger: they reach standard error only while
// a debugger (any tracer) is attached to the process, and are dropped otherwise.
#include <string>

namespace platform {

void WriteDebugOutput(const std::string& text);

}  // namespace platform
