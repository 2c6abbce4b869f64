#pragma once
// zor-probe: tries one video server through the registry, as the gateway would use it.
//   zor-probe --host H --port P --out DIR [--wait SECONDS]
// The password comes from the environment variable ZOR_PASSWORD (UTF-8) and is never printed.
// Prints the server's state and camera range and every camera's number, name, presence and
// status, saves the newest picture of every present camera (block updates laid on) as
// DIR/camera-N.jpg, reads one archive frame into DIR/archive.jpg, and answers 0 only when all
// of that worked; otherwise 1 with a line that says why, or 2 for bad arguments. Every wait,
// for the cameras and for a busy registry, ends SECONDS (default 10) after connecting.
#include <cstdio>

int RunZorProbe(int argc, char** argv, std::FILE* out);
