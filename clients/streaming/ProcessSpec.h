#pragma once
// What one child of a stream is: which program and on which ports.

namespace ffmpeg {

enum ProcessKind : int {
    kProcessFfmpeg = 1,
    kProcessFfserver = 2,
};

struct ProcessSpec {
    int kind = 0;
    int port = 0;          // ffmpeg: its raw-frame input port; ffserver: its HTTP port
    int ffserverPort = 0;  // the stream's ffserver, where a feeding ffmpeg sends; 0 for HLS
};

}  // namespace ffmpeg
