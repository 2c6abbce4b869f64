#pragma once
// The command line of zor-testserver:
//   zor-testserver [--port P] [--password TEXT] [--cameras N] [--first K] [--fixtures DIR] [JPEG-FOLDER]
// Each refusal names the argument and what it takes, so that a user sees at once what to mend.
#include "tools/testserver/TestVideoServer.h"

#include <string>

namespace testserver {

// Fills `options` (whose port and fixtures folder hold the defaults); the reason of a refusal,
// or empty when the arguments are fine.
std::string ParseServerArguments(int argc, char** argv, ServerOptions& options);

// The reason the folders cannot serve, or empty: a picture folder must hold a usable JPEG, and
// the fixtures folder at least one coded-video clip.
std::string CheckServerFolders(const ServerOptions& options);

}  // namespace testserver
