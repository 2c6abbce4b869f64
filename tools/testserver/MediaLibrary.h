#pragma once
// The pictures and coded video that the test video server sends: generated JPEGs (or the
// JPEGs of a folder), JPEGs with block updates, and the fixture clips. Used from the server's
// one I/O thread only.
#include "tools/testserver/CodedVideo.h"
#include "tools/testserver/JpegEncoder.h"
#include "tools/testserver/Scenario.h"

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace testserver {

struct Picture {
    std::vector<std::uint8_t> data;   // the JPEG (empty when only blocks are sent) or coded video
    std::vector<std::uint8_t> block;  // block update laid on the group's base JPEG
    int width = 0;
    int height = 0;
};

class MediaLibrary {
public:
    // Steps of a group of block updates: the first step sends the base JPEG alone.
    static constexpr long kUpdateGroup = 5;

    // jpegFolder may be empty: pictures are generated then.
    MediaLibrary(std::string fixturesFolder, const std::string& jpegFolder);

    // The frame of a camera at a step, whatever its kind; coded video is the step's group of
    // pictures timed from `time` on, and the size limits apply to generated JPEGs, with or
    // without block updates.
    Picture Frame(int camera, const CameraProfile& profile, long step, double time, int maxWidth, int maxHeight,
                  bool withBase);

    // What the folders gave: the usable JPEGs of the picture folder, and whether any coded-
    // video fixture clip could be read.
    std::size_t FolderJpegCount() const { return folderJpegs_.size(); }
    bool HasCodedVideo();

private:
    // The JPEG of a camera at a step, halved until it fits maxWidth x maxHeight (0: no limit).
    Picture Jpeg(int camera, const CameraProfile& profile, long step, int maxWidth, int maxHeight);
    // The block update from the base of the step's group to the step, with the base JPEG when
    // withBase (always on the group's first step, which has no block); the size is halved as
    // a plain JPEG's is.
    Picture JpegWithUpdate(int camera, const CameraProfile& profile, long step, int maxWidth, int maxHeight,
                           bool withBase);
    // A fixture clip; an empty one when the fixture is missing.
    const CodedVideoClip& Clip(VideoCodec codec, int width, int height);

    struct Generated {
        long step = -1;
        Picture picture;
    };
    using Key = std::tuple<int, int, int, bool, int>;  // camera, width, height, grey, kind
    // The generated JPEG of a camera at a step, kept under `kind` so that a camera streaming
    // the same step to several clients is encoded once.
    const Picture& Generate(int camera, long step, int width, int height, bool grey, int kind);

    std::string fixturesFolder_;
    std::vector<std::vector<std::uint8_t>> folderJpegs_;
    JpegEncoder encoder_;
    std::map<Key, Generated> cache_;
    std::map<std::tuple<int, int, int>, std::unique_ptr<CodedVideoClip>> clips_;
};

}  // namespace testserver
