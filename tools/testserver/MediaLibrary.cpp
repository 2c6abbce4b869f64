/*
 * Produces every frame the server sends, and Frame picks the path by the profile's kind. A plain
 * JPEG is taken in turn from the loaded folder when there is one, and is otherwise generated and
 * encoded; other kinds get a base JPEG with a block update, or a packet cut from a fixture clip.
 * Generated JPEGs are cached per camera, size, grey and kind, holding only the latest step, so
 * clients on the same step share one encoding. Clips load on first use and stay loaded.
 */
#include "tools/testserver/MediaLibrary.h"

#include "tools/testserver/TestPictures.h"

#include <boost/filesystem.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace testserver {

namespace {

// Cache kinds: a plain JPEG and an update group's base can share camera and size but hold
// different steps, so each keeps its own slot.
constexpr int kPlainJpeg = 0;
constexpr int kUpdateBase = 1;
// A picture goes out as one part with a 32-bit length, and no client takes a part near
// this size: a larger file is left out rather than sent with a length that lies.
constexpr std::uintmax_t kMaxFolderJpegBytes = 16 * 1024 * 1024;

// ORing 0x20 lowers ASCII letters, so .JPG and .Jpeg match too.
bool IsJpegFile(const boost::filesystem::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(c | 0x20); });
    return ext == ".jpg" || ext == ".jpeg";
}

// Halves the size until it fits maxWidth x maxHeight (0: no limit), in multiples of 8.
void FitInto(int& width, int& height, int maxWidth, int maxHeight) {
    // Example: 1920x1080 into 640x480 goes to 960x536, then 480x264. A side under 32 stops the
    // halving, so the size may stay above the limit.
    while ((maxWidth > 0 && width > maxWidth) || (maxHeight > 0 && height > maxHeight)) {
        if (width < 32 || height < 32) break;
        width = width / 2 / 8 * 8;
        height = height / 2 / 8 * 8;
    }
}

}  // namespace

MediaLibrary::MediaLibrary(std::string fixturesFolder, const std::string& jpegFolder)
    : fixturesFolder_(std::move(fixturesFolder)) {
    if (jpegFolder.empty()) return;
    boost::system::error_code error;
    std::vector<boost::filesystem::path> files;
    for (boost::filesystem::directory_iterator it(jpegFolder, error), end; !error && it != end; it.increment(error))
        if (boost::filesystem::is_regular_file(it->path(), error) && IsJpegFile(it->path())) files.push_back(it->path());
    // Directory order is unspecified, so sorting fixes which file each step gets.
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
        const std::uintmax_t size = boost::filesystem::file_size(path, error);
        // Both the file size and the bytes read are checked, and only files whose header parses
        // are kept.
        if (error || size > kMaxFolderJpegBytes) continue;
        std::ifstream file(path.string(), std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        int width = 0;
        int height = 0;
        if (bytes.size() <= kMaxFolderJpegBytes && ReadJpegSize(bytes, width, height))
            folderJpegs_.push_back(std::move(bytes));
    }
}

Picture MediaLibrary::Jpeg(int camera, const CameraProfile& profile, long step, int maxWidth, int maxHeight) {
    if (!folderJpegs_.empty()) {
        Picture picture;
        // Folder JPEGs rotate by step, ignoring size limits and grey: with 3 files, step 7 sends
        // file 1.
        picture.data = folderJpegs_[static_cast<std::size_t>(step) % folderJpegs_.size()];
        ReadJpegSize(picture.data, picture.width, picture.height);
        return picture;
    }
    int width = profile.width;
    int height = profile.height;
    FitInto(width, height, maxWidth, maxHeight);
    return Generate(camera, step, width, height, profile.grey, kPlainJpeg);
}

const Picture& MediaLibrary::Generate(int camera, long step, int width, int height, bool grey, int kind) {
    Generated& slot = cache_[Key{camera, width, height, grey, kind}];
    // A new slot starts at step -1, so its first use always encodes; each key then keeps one step,
    // and a later step replaces it.
    if (slot.step != step) {
        slot.step = step;
        slot.picture.width = width;
        slot.picture.height = height;
        slot.picture.data = encoder_.Encode(MakePicture(camera, step, step, width, height, grey), width, height, grey);
    }
    return slot.picture;
}

Picture MediaLibrary::JpegWithUpdate(int camera, const CameraProfile& profile, long step, int maxWidth,
                                     int maxHeight, bool withBase) {
    // The group base is the step rounded down to a multiple of kUpdateGroup: step 13 has base 10.
    const long base = step - step % kUpdateGroup;
    int width = profile.width / 8 * 8;
    int height = profile.height / 8 * 8;
    FitInto(width, height, maxWidth, maxHeight);
    // Cached under kUpdateBase, the base is encoded once for steps 10 to 14.
    const Picture& basePicture = Generate(camera, base, width, height, profile.grey, kUpdateBase);
    Picture picture;
    picture.width = width;
    picture.height = height;
    if (withBase || step == base) picture.data = basePicture.data;
    // The block is built from the base's raw picture and this step's, so a group's first step
    // carries none.
    if (step != base)
        picture.block = MakeBlockUpdate(MakePicture(camera, base, base, width, height, profile.grey),
                                        MakePicture(camera, base, step, width, height, profile.grey), width, height,
                                        profile.grey, encoder_);
    return picture;
}

Picture MediaLibrary::Frame(int camera, const CameraProfile& profile, long step, double time, int maxWidth,
                            int maxHeight, bool withBase) {
    if (profile.kind == PictureKind::Jpeg) return Jpeg(camera, profile, step, maxWidth, maxHeight);
    if (profile.kind == PictureKind::JpegWithUpdate)
        return JpegWithUpdate(camera, profile, step, maxWidth, maxHeight, withBase);
    Picture picture;
    // Coded video takes no size limit; GroupPacket wraps the step over the clip's groups.
    picture.data = Clip(profile.codec, profile.width, profile.height).GroupPacket(step, time, profile.form);
    picture.width = profile.width;
    picture.height = profile.height;
    return picture;
}

bool MediaLibrary::HasCodedVideo() {
    // Probes 352x288 and 640x480 for each codec; probing also loads and keeps the clips.
    for (const VideoCodec codec : {VideoCodec::H264, VideoCodec::Mpeg4})
        for (const int width : {352, 640})
            if (!Clip(codec, width, width == 352 ? 288 : 480).Empty()) return true;
    return false;
}

const CodedVideoClip& MediaLibrary::Clip(VideoCodec codec, int width, int height) {
    auto& clip = clips_[{static_cast<int>(codec), width, height}];
    // A missing fixture still gets an empty clip, so it is stored and the file is not looked for
    // again.
    if (!clip) clip = std::make_unique<CodedVideoClip>(fixturesFolder_, codec, width, height);
    return *clip;
}

}  // namespace testserver
