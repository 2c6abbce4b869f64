#pragma once
// The header fields of the commands whose fields mean more than their offset, by name: one
// view a command and direction (one for both when both carry the same fields), each listing
// its fields once as (offset, field) pairs. A view names only what its command uses; reading
// or writing it leaves every other field alone.
#include "serverlink/protocol/FieldCodec.h"
#include "serverlink/protocol/PacketHeader.h"

#include <array>
#include <cstdint>

namespace zor {

// Login, 0x0001.
struct LoginRequest {
    double now = 0;
    std::int32_t clientKind = 0;  // sent by the older clients only
    std::array<char, 8> accessCode{};

    template <typename Io, typename Self>
    static void Fields(const Io& io, Self& v) {
        using namespace header_layout;
        io(kAt16, v.now);
        io(kAt52, v.clientKind);
        io(kAccessCode, v.accessCode);
    }
};

struct LoginReply {
    std::int32_t marker = 0;            // set by the gateway's own server side only
    std::int32_t serverDataLength = 0;  // part 1, the TServerData
    std::int32_t result = 0;            // 0: refused
    std::int32_t secondPartLength = 0;  // part 2, read and dropped

    template <typename Io, typename Self>
    static void Fields(const Io& io, Self& v) {
        using namespace header_layout;
        io(kAt12, v.marker);
        io(kAt24, v.serverDataLength);
        io(kAt28, v.result);
        io(kAt32, v.secondPartLength);
    }
};

// Archive index, 0x0036. The gateway's server side hands +52 back as it came; it means nothing.
struct ArchiveIndexRequest {
    std::int32_t minuteCount = 0;
    std::int32_t firstCamera = 0;
    std::int32_t lastCamera = 0;
    std::int32_t passedBack52 = 0;
    double begin = 0;
    double end = 0;

    template <typename Io, typename Self>
    static void Fields(const Io& io, Self& v) {
        using namespace header_layout;
        io(kAt28, v.minuteCount);
        io(kAt32, v.firstCamera);
        io(kAt36, v.lastCamera);
        io(kAt52, v.passedBack52);
        io(kAt56, v.begin);
        io(kAt64, v.end);
    }
};

struct ArchiveIndexReply {
    std::int32_t partLength = 0;  // one 16-bit word per minute
    std::int32_t minuteCount = 0;
    std::int32_t result = 0;  // handed to the caller
    std::int32_t lastCamera = 0;
    std::int32_t passedBack52 = 0;
    double begin = 0;
    double end = 0;

    template <typename Io, typename Self>
    static void Fields(const Io& io, Self& v) {
        using namespace header_layout;
        io(kAt24, v.partLength);
        io(kAt28, v.minuteCount);
        io(kAt32, v.result);
        io(kAt36, v.lastCamera);
        io(kAt52, v.passedBack52);
        io(kAt56, v.begin);
        io(kAt64, v.end);
    }
};

// Live pictures, 0x00F3: the record block follows the header.
struct LivePicturesRequest {
    std::int32_t recordCount = 0;
    double now = 0;
    std::int32_t recordBlockLength = 0;
    std::int32_t streamWord = 0;

    template <typename Io, typename Self>
    static void Fields(const Io& io, Self& v) {
        using namespace header_layout;
        io(kAt12, v.recordCount);
        io(kAt16, v.now);
        io(kAt24, v.recordBlockLength);
        io(kAt28, v.streamWord);
    }
};

struct LivePicturesReply {
    std::int32_t recordCount = 0;
    std::int32_t recordBlockLength = 0;
    std::int32_t result = 0;          // -1: the server has nothing new
    std::int32_t countForCaller = 0;  // the 72-byte form returns it plus one

    template <typename Io, typename Self>
    static void Fields(const Io& io, Self& v) {
        using namespace header_layout;
        io(kAt12, v.recordCount);
        io(kAt24, v.recordBlockLength);
        io(kAt28, v.result);
        io(kAt52, v.countForCaller);
    }
};

// One camera's picture at its own size, 0x00F2.
struct SinglePictureRequest {
    std::int32_t camera = 0;
    double lastTime = 0;  // of the frame the client holds

    template <typename Io, typename Self>
    static void Fields(const Io& io, Self& v) {
        using namespace header_layout;
        io(kAt12, v.camera);
        io(kAt16, v.lastTime);
    }
};

struct SinglePictureReply {
    std::int32_t camera = 0;
    double time = 0;
    std::int32_t pictureLength = 0;

    template <typename Io, typename Self>
    static void Fields(const Io& io, Self& v) {
        using namespace header_layout;
        io(kAt12, v.camera);
        io(kAt16, v.time);
        io(kAt24, v.pictureLength);
    }
};

// Archive open, 0xNN10: the request is a bare header.
struct ArchiveOpenReply {
    std::int32_t result = 0;  // non-zero: the archive is open

    template <typename Io, typename Self>
    static void Fields(const Io& io, Self& v) {
        using namespace header_layout;
        io(kAt24, v.result);
    }
};

// Archive information, 0xNN11: the client sends the range it has so far, the server its own.
struct ArchiveInfo {
    double begin = 0;
    double end = 0;

    template <typename Io, typename Self>
    static void Fields(const Io& io, Self& v) {
        using namespace header_layout;
        io(kAt56, v.begin);
        io(kAt64, v.end);
    }
};

// Archive find, 0xNN12.
struct ArchiveFindRequest {
    double time = 0;
    std::int32_t direction = 0;  // 1 forward, 0 backward

    template <typename Io, typename Self>
    static void Fields(const Io& io, Self& v) {
        using namespace header_layout;
        io(kAt16, v.time);
        io(kAt28, v.direction);
    }
};

struct ArchiveFindReply {
    double timeFound = 0;
    std::int32_t result = 0;  // 0 or more: the server holds data there

    template <typename Io, typename Self>
    static void Fields(const Io& io, Self& v) {
        using namespace header_layout;
        io(kAt16, v.timeFound);
        io(kAt24, v.result);
    }
};

// Next or previous archive frame, 0xNN23 / 0xNN24: one camera-selection byte a camera follows
// the header. Part A is the picture, part B the block update after it.
struct ArchiveFrameRequest {
    double time = 0;  // the current position
    std::int32_t cameraCount = 0;
    std::int32_t largestFrameSize = 0;
    std::int32_t camera = 0;
    std::int32_t flags = 0;
    std::int32_t blockLength = 0;
    std::int32_t pictureLength = 0;
    std::int32_t width = 0;  // read by the gateway's own server side only, as is the height
    std::int32_t height = 0;

    template <typename Io, typename Self>
    static void Fields(const Io& io, Self& v) {
        using namespace header_layout;
        io(kAt16, v.time);
        io(kAt24, v.cameraCount);
        io(kAt28, v.largestFrameSize);
        io(kAt32, v.camera);
        io(kAt36, v.flags);
        io(kAt40, v.blockLength);
        io(kAt44, v.pictureLength);
        io(kAt48, v.width);
        io(kAt52, v.height);
    }
};

struct ArchiveFrameReply {
    double time = 0;
    std::int32_t present = 0;  // non-zero: a frame came
    std::int32_t camera = 0;
    std::int32_t flags = 0;
    std::int32_t blockLength = 0;
    std::int32_t pictureLength = 0;

    template <typename Io, typename Self>
    static void Fields(const Io& io, Self& v) {
        using namespace header_layout;
        io(kAt16, v.time);
        io(kAt24, v.present);
        io(kAt32, v.camera);
        io(kAt36, v.flags);
        io(kAt40, v.blockLength);
        io(kAt44, v.pictureLength);
    }
};

// The view's fields of a header.
template <typename View>
View ReadView(const PacketHeader& header) {
    std::uint8_t bytes[kHeaderSize];
    EncodeHeader(header, bytes);
    View view;
    View::Fields(detail::FieldReader(bytes), view);
    return view;
}

// Writes the view's fields into a header.
template <typename View>
void WriteView(PacketHeader& header, const View& view) {
    std::uint8_t bytes[kHeaderSize];
    EncodeHeader(header, bytes);
    View::Fields(detail::FieldWriter(bytes), view);
    header = DecodeHeader(bytes);
}

}  // namespace zor
