/*
 * Runs the probe with standard output as its report and returns its code.
 */
#include "tools/probe/Probe.h"

int main(int argc, char** argv) { return RunZorProbe(argc, argv, stdout); }
