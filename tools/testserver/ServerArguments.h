#pragma once
// The command line of zor-testserver:
//   zor-testserver [--port P] [--password TEXT] [--cameras N] [--first K] [--fixtures DIR]
//                  [--jpeg] [--frame-seconds S] [--stall-live FILE] [--reply-delay-ms N] [--silent]
//                  [--trickle-bytes-per-second N] [JPEG-FOLDER]
// Each refusal names the argument and what it takes, so that a user sees at once what to mend.
#include "tools/testserver/TestVideoServer.h"

#include <string>

namespace testserver {

// What the program does to its scenario beyond the server's options.
struct ProgramSwitches {
    bool jpegOnly = false;     // --jpeg: every camera sends 640x480 colour JPEG
    std::string stallReport;   // --stall-live FILE: live replies stall, FILE made once one is out
    long replyDelayMs = 0;     // --reply-delay-ms N: every reply waits N ms
    bool silent = false;       // --silent: connections are accepted and never answered
};

// Fills `options` (whose port and fixtures folder hold the defaults) and `switches`; the
// reason of a refusal, or empty when the arguments are fine.
std::string ParseServerArguments(int argc, char** argv, ServerOptions& options, ProgramSwitches& switches);

// The reason the folders cannot serve, or empty: a picture folder must hold a usable JPEG, and
// the fixtures folder at least one coded-video clip.
std::string CheckServerFolders(const ServerOptions& options);

}  // namespace testserver
