// The "ffmpeg" of the program folder: rewrites its arguments and becomes the system's
// ffmpeg, so that the pid the system started is ffmpeg's own.
#include "tools/ffmpegfolder/FfmpegArguments.h"

#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    std::vector<std::string> rewritten = ffmpegfolder::RewriteFfmpegArguments(arguments);
    rewritten.insert(rewritten.begin(), "ffmpeg");
    std::vector<char*> pointers;
    for (auto& argument : rewritten) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    execv(ffmpegfolder::kSystemFfmpeg, pointers.data());
    std::perror("ffmpeg wrapper: exec");
    return 127;
}
