// Writes the seed corpora of the fuzz targets: the test video server's replies to the
// requests the protocol client sends, the parts inside them (records and data, pictures,
// block updates, coded video), and files as the settings writers leave them.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/SettingsStorage.h"
#include "common/TextHelpers.h"
#include "decodersettings/IniFile.h"
#include "tools/testserver/ArchiveTimeline.h"
#include "tools/testserver/MediaLibrary.h"
#include "tools/testserver/RequestHandler.h"
#include "tools/testserver/Scenario.h"
#include "tests/support/ManualClock.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using namespace testserver;

namespace {

// The manual clock starts at this value, and the archive timeline is placed a little before it.
constexpr double kNow = 46000.5;
// Both the scenario and the archive timeline are built with this camera count.
constexpr int kCameras = 4;

class SeedWriter {
public:
    explicit SeedWriter(fs::path root) : root_(std::move(root)) {}

    // Each fuzz target gets its own folder under the root. A seed with the same name is
    // overwritten, and each write is logged with its size.
    void Write(const std::string& target, const std::string& name, const Bytes& bytes) {
        const fs::path folder = root_ / target;
        fs::create_directories(folder);
        std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        std::printf("%s/%s: %zu bytes\n", target.c_str(), name.c_str(), bytes.size());
    }

private:
    fs::path root_;
};

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Puts one byte in front of the rest. The seeds below use it as a leading selector: 0 to 6 for
// ClientReply and 0 to 7 for SettingsFile.
Bytes Prefixed(std::uint8_t first, const Bytes& rest) { return Concat({{first}, rest}); }

// The test video server's request handling without its sockets: the bytes it would write.
class Server {
public:
    // Members are built in declaration order, so clock_, scenario_ and media_ already exist when
    // handler_ receives them. Reordering the declarations would hand it objects not yet
    // constructed.
    Server()
        : scenario_(0, kCameras, "Secret"), media_(VANTREL_SOURCE_FIXTURES, ""),
          handler_(scenario_, media_, ArchiveTimeline(kNow - 20.0 / 86400, 1.0, 20, kCameras), clock_, 1.0) {}

    void Advance(double seconds) { clock_.AdvanceSeconds(seconds); }

    Scenario& GetScenario() { return scenario_; }

    // Fills in magic and totalLength (header size plus payload size), so callers set only the
    // command and its fields. Every call goes through the one session_, so requests after Login
    // share whatever it holds.
    Reply Ask(zor::PacketHeader request, const Bytes& payload = {}) {
        request.magic = zor::kPacketMagic;
        request.totalLength = static_cast<std::uint32_t>(zor::kHeaderSize + payload.size());
        return handler_.Handle(session_, request, payload.data(), payload.size());
    }

    // Returns the login reply's head and body joined. The access code is the first
    // accessCode.size() characters of the normalized password.
    Bytes Login() {
        zor::PacketHeader request;
        request.command = zor::command::kLogin;
        const std::string code = NormalizePassword("Secret");
        zor::LoginRequest login;
        std::copy(code.begin(), code.begin() + login.accessCode.size(), login.accessCode.begin());
        zor::WriteView(request, login);
        const Reply reply = Ask(request);
        return Concat({reply.head, reply.body});
    }

    // A live request for cameras 0 and 1 as a client that holds nothing yet, pictures at
    // most 160x120 so that the seeds stay small.
    Reply Live(std::uint16_t word, std::size_t recordSize) {
        // Both records are appended in the recordSize form, so recordBlockLength is twice the
        // record size: 144 for the 72-byte form and 96 for the 48-byte one.
        Bytes payload;
        for (int camera = 0; camera < 2; ++camera) {
            zor::TRealCamReqFromServerEX record;
            record.camera = camera;
            record.width = 160;
            record.height = 120;
            zor::AppendLiveRecord(payload, record, recordSize);
        }
        zor::PacketHeader request;
        request.command = zor::command::kLivePictures;
        request.protocolWord = word;
        zor::LivePicturesRequest ask;
        ask.recordCount = 2;
        ask.recordBlockLength = static_cast<std::int32_t>(payload.size());
        zor::WriteView(request, ask);
        return Ask(request, payload);
    }

private:
    testsupport::ManualClock clock_{kNow};
    Scenario scenario_;
    MediaLibrary media_;
    RequestHandler handler_;
    Session session_;
};

// The protocol word is fixed at 715, the same word the extended live requests use. at12 and at24
// go in as given.
zor::PacketHeader Request(std::uint16_t command, std::int32_t at12 = 0, std::int32_t at24 = 0) {
    zor::PacketHeader header;
    header.command = command;
    header.protocolWord = 715;
    header.at12 = at12;
    header.at24 = at24;
    return header;
}

// Uses the same framing as Ask but returns the raw bytes: the header, then the payload.
Bytes RequestBytes(zor::PacketHeader header, const Bytes& payload = {}) {
    header.magic = zor::kPacketMagic;
    header.totalLength = static_cast<std::uint32_t>(zor::kHeaderSize + payload.size());
    Bytes bytes;
    zor::AppendHeader(bytes, header);
    return Concat({bytes, payload});
}

// Only profiles 0 and 1 change, and at() throws if the scenario holds fewer.
void SetProfiles(Server& server, CameraProfile first, CameraProfile second) {
    server.GetScenario().Change([&](ScenarioState& s) {
        s.profiles.at(0) = first;
        s.profiles.at(1) = second;
    });
}

// Records and data parts of a live reply, as the registry's walk gets them.
Bytes WalkInput(const Reply& reply, bool extended) {
    // The records are the head bytes after the packet header. The two-byte prefix is the form
    // flag, then the record count; for example, 144 record bytes in the 72-byte form give the
    // prefix 1, 2. The count must fit in a byte.
    const Bytes records(reply.head.begin() + zor::kHeaderSize, reply.head.end());
    const std::size_t size = extended ? zor::kCamReqExSize : zor::kCamReqSize;
    return Concat({{std::uint8_t(extended ? 1 : 0), std::uint8_t(records.size() / size)}, records, reply.body});
}

// The picture (part 3) and block (part 4) of record `index` of a 72-byte live reply.
void PictureParts(const Reply& reply, std::size_t index, Bytes& picture, Bytes& block) {
    // The parts lie in the body record after record, parts 1 to 6 in order, and a negative length
    // counts as an absent part of zero bytes. Each record is decoded in the 72-byte form, so this
    // walk fits only extended replies.
    auto at = reply.body.begin();
    for (std::size_t k = 0; k <= index; ++k) {
        zor::TRealCamReqFromServerEX r;
        zor::DecodeLiveRecord(reply.head.data() + zor::kHeaderSize + k * zor::kCamReqExSize, zor::kCamReqExSize, r,
                              zor::kCamReqExSize);
        const auto present = [](std::int32_t length) { return std::max(length, 0); };
        at += present(r.part1Length) + present(r.part2Length);
        if (k == index) {
            picture.assign(at, at + present(r.part3Length));
            block.assign(at + present(r.part3Length), at + present(r.part3Length) + present(r.part4Length));
        }
        at += present(r.part3Length) + present(r.part4Length) + present(r.part5Length) + present(r.part6Length);
    }
}

void LinkSeeds(SeedWriter& seeds) {
    Server server;
    const Bytes login = server.Login();
    seeds.Write("ClientReply", "login", Prefixed(3, login));

    const CameraProfile jpeg{PictureKind::Jpeg};
    CameraProfile grey{PictureKind::Jpeg};
    grey.grey = true;
    SetProfiles(server, jpeg, grey);
    // The same two cameras are asked for twice: once with word 715 and 72-byte records, once with
    // word 700 and 48-byte ones.
    const Reply extended = server.Live(715, zor::kCamReqExSize);
    const Reply shortForm = server.Live(700, zor::kCamReqSize);
    seeds.Write("ClientReply", "live-72", Prefixed(0, Concat({extended.head, extended.body})));
    // The single 48-byte reply is written under both selector 1 and selector 2.
    seeds.Write("ClientReply", "live-48-on-ex", Prefixed(1, Concat({shortForm.head, shortForm.body})));
    seeds.Write("ClientReply", "live-48", Prefixed(2, Concat({shortForm.head, shortForm.body})));
    seeds.Write("LiveReplyWalk", "jpeg-72", WalkInput(extended, true));
    seeds.Write("LiveReplyWalk", "jpeg-48", WalkInput(shortForm, false));
    Bytes picture, block;
    // Record 1 is taken for the grey seed and record 0 for the colour one, matching the profiles
    // set above.
    PictureParts(extended, 1, picture, block);
    seeds.Write("JpegDecode", "grey-160x120", picture);
    PictureParts(extended, 0, picture, block);
    seeds.Write("JpegDecode", "colour-160x120", picture);
    // The seed is a two-byte little-endian length followed by the JPEG. The length is exact only
    // while the picture fits in 16 bits.
    seeds.Write("JpegBlockUpdate", "base-only", Concat({{std::uint8_t(picture.size()), std::uint8_t(picture.size() >> 8)}, picture}));

    const Reply status = server.Ask(Request(zor::command::kCameraStatus));
    seeds.Write("ClientReply", "status", Prefixed(4, Concat({status.head, status.body})));
    const Reply name = server.Ask(Request(zor::command::kCameraName, 1));
    seeds.Write("ClientReply", "camera-name", Prefixed(5, Concat({name.head, name.body})));
    // The config blob is 40 bytes of 0x5A under the key config:main. The request names "main", and
    // at24 = 4 is that name's length.
    server.GetScenario().Change([](ScenarioState& s) { s.blobs["config:main"] = Bytes(40, 0x5A); });
    const Bytes configName{'m', 'a', 'i', 'n'};
    const Reply config = server.Ask(Request(zor::command::kReadConfig, 0, 4), configName);
    seeds.Write("ClientReply", "config", Prefixed(6, Concat({config.head, config.body})));

    // The live request frame has at12 = 2 and a payload of two zero-filled records in the extended
    // form.
    seeds.Write("RequestFrame", "live-request",
                RequestBytes(Request(zor::command::kLivePictures, 2, 0), Bytes(2 * zor::kCamReqExSize, 0)));
    seeds.Write("RequestFrame", "config-request", RequestBytes(Request(zor::command::kReadConfig, 0, 4), configName));
    // Two whole frames back to back, so this seed holds more than one frame to split.
    seeds.Write("RequestFrame", "two-requests",
                Concat({RequestBytes(Request(zor::command::kWatchdog)), RequestBytes(Request(zor::command::kCameraStatus))}));

    // Block updates: the group's first step carries the base alone, the next ones the blocks,
    // here with the base JPEG in front since a client that holds nothing asks.
    CameraProfile updates{PictureKind::JpegWithUpdate};
    updates.width = 160;
    updates.height = 120;
    CameraProfile greyUpdates = updates;
    greyUpdates.grey = true;
    SetProfiles(server, updates, greyUpdates);
    server.Advance(1.5);  // the group's second step: a block update
    const Reply withBlocks = server.Live(715, zor::kCamReqExSize);
    // Here the block part is kept as well and placed after the base in the seed.
    PictureParts(withBlocks, 0, picture, block);
    seeds.Write("JpegBlockUpdate", "base-and-block",
                Concat({{std::uint8_t(picture.size()), std::uint8_t(picture.size() >> 8)}, picture, block}));
    seeds.Write("ClientReply", "live-72-updates", Prefixed(0, Concat({withBlocks.head, withBlocks.body})));
    seeds.Write("LiveReplyWalk", "updates-72", WalkInput(withBlocks, true));

    // Camera 0 gets H.264 and camera 1 MPEG-4 in the Sd8 form, both 352x288. Swapping them below
    // lets record 0 yield each codec in turn.
    CameraProfile h264{PictureKind::CodedVideo};
    h264.width = 352;
    h264.height = 288;
    CameraProfile mpeg4 = h264;
    mpeg4.codec = VideoCodec::Mpeg4;
    mpeg4.form = VideoPacketForm::Sd8;
    SetProfiles(server, h264, mpeg4);
    const Reply coded = server.Live(715, zor::kCamReqExSize);
    PictureParts(coded, 0, picture, block);
    seeds.Write("SequencePacket", "h264-rd8", picture);
    SetProfiles(server, mpeg4, h264);
    const Reply codedSd8 = server.Live(715, zor::kCamReqExSize);
    PictureParts(codedSd8, 0, picture, block);
    seeds.Write("SequencePacket", "mpeg4-sd8", picture);
}

Bytes FileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void FileSeeds(SeedWriter& seeds, const fs::path& scratch) {
    const fs::path settings = scratch / "settings.txt";
    {
        // The scope ends the storage's life before FileBytes reads the file, so anything it writes
        // on destruction is in the seed.
        SettingsStorage storage(settings.wstring());
        WindowSettings window{10, 20, 800, 600, 0, 1};
        storage.WriteWindow(&window);
        storage.WriteServers({{"127.0.0.1", "Secret", 524288, 5001}, {"10.0.0.2", "Other", 1024, 5002}});
        UserSettings users;
        users.users.push_back({"pass", 0, {1, 2, 3}, 1, 0, 1, 0});
        storage.WriteUsers(users);
        CameraMappingSettings mappings;
        mappings.first = 5;
        mappings.cameras = {0, 1, 2};
        storage.WriteCameraMappings(mappings);
        storage.WriteUserActions({{"10.0.0.9", 1, 46000.25, 0.5}, {"10.0.0.10", 2, 46001.0, 1.0}});
        const std::uint16_t port = 5010;
        storage.WriteUShort(&port, "QELSettings", "Port");
    }
    const Bytes written = FileBytes(settings);
    // The same file bytes are written under selectors 0 to 7, one seed for each.
    for (std::uint8_t reader = 0; reader < 8; ++reader)
        seeds.Write("SettingsFile", "written-" + std::to_string(reader), Prefixed(reader, written));

    const fs::path ini = scratch / "Merovax.ini";
    // A hand-written file with CRLF endings, a comment, a blank line and spaces around '=' is
    // loaded. Two keys are then set and the file saved, so the seed shows what saving does to such
    // input.
    std::ofstream(ini) << "# decoder library settings\r\ninit_type=2\r\n\r\ndec_threads = 4\r\n";
    IniFile file(ini.string());
    file.SetInt("force_decoder", 1);
    file.SetInt("auto_select", 0);
    file.Save();
    seeds.Write("MerovaxIni", "saved", FileBytes(ini));
}

}  // namespace

int main(int argc, char** argv) {
    // With no folder argument, or more than one, it prints usage and exits with 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
        return 2;
    }
    SeedWriter seeds(argv[1]);
    LinkSeeds(seeds);
    // The process id in the folder name keeps runs apart. The folder is removed once the file
    // seeds have been read.
    const fs::path scratch = fs::temp_directory_path() / ("vantrel-fuzzseeds-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    FileSeeds(seeds, scratch);
    fs::remove_all(scratch);
    return 0;
}
