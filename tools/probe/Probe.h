#pragma once
// zor-probe: tries one video server through the registry, as the gateway would use it.
//   zor-probe --host H --port P --out DIR [--wait SECONDS]
// The password comes from the environment variable ZOR_PASSWORD and is never printed.
// Prints the server's state and camera range and every camera's number, name, presence and
// status, saves the newest frame of every present camera as DIR/camera-N.jpg, reads one
// archive frame into DIR/archive.jpg, and answers 0 only when all of that worked.
#include <cstdio>

int RunZorProbe(int argc, char** argv, std::FILE* out);
