// A user limited to one of the three cameras (client camera 12, server camera 6), with and
// without the archive right, over every packet command that names or lists cameras: only that
// camera is ever served, and the archive needs the right besides.
#include "PacketFixture.h"

#include <algorithm>
#include <functional>
#include <sstream>

using zor::PacketHeader;

namespace {

const std::string kOnly12NoArchive = "only12na";

// Which of the fixed-size records of a body carry anything: "1" for a filled one, "0" else.
std::string FilledRecords(const std::vector<std::uint8_t>& body, std::size_t size) {
    std::string filled;
    for (std::size_t k = 0; k + size <= body.size(); k += size)
        filled += std::any_of(body.begin() + std::ptrdiff_t(k), body.begin() + std::ptrdiff_t(k + size),
                              [](std::uint8_t b) { return b != 0; })
                      ? '1'
                      : '0';
    return filled;
}

bool Bare(const PacketReply& reply) {
    std::vector<std::uint8_t> got;
    zor::AppendHeader(got, reply.header);
    PacketHeader bare;
    bare.magic = reply.header.magic;
    bare.command = reply.header.command;
    bare.protocolWord = reply.header.protocolWord;
    std::vector<std::uint8_t> expected;
    zor::AppendHeader(expected, bare);
    return got == expected && reply.records.empty() && reply.blocks == 1;
}

class LimitedUser : public PacketFixture {
public:
    LimitedUser() {
        testsupport::FakeUser one;
        one.password = kOnly12NoArchive;
        one.allCameras = false;
        one.cameras = {12};
        one.archive = 0;
        helper.AddUser(one);
        CameraInfo infos[3];
        for (int k = 0; k < 3; ++k) {
            infos[k].camera = 5 + k;
            infos[k].alarmByte = 1;
            infos[k].status.byte0 = 0xAA;
        }
        helper.SetCameraInfos({infos[0], infos[1], infos[2]});
        for (int camera : {5, 6, 7}) {
            TZorFrame frame = JpegFrame(camera, kBase, 64, 48, camera);
            live->Put(frame, {IsFrameOfCamera, camera});
        }
        registry->archiveBegin = kBase;
        registry->archiveEnd = kBase + 100 * kSecond;
        for (int second = 1; second <= 9; ++second)
            registry->archive.push_back(JpegFrame(5 + second % 3, kBase + second * kSecond, 64, 48, second));
        ServerState server;
        server.serverId = 1;
        server.firstCamera = 1;
        server.lastCamera = 8;
        server.cameraCount = 8;
        registry->servers = {server};
    }

    std::string Watchdog() { return FilledRecords(Send(MakeRequest(Command(zor::command::kWatchdog))).body, 40); }

    std::string Status() {
        return FilledRecords(Send(MakeRequest(Command(zor::command::kCameraStatus))).body, zor::kCamStatusEntrySize);
    }

    // The client camera indices of the pictures sent for a request of cameras 11, 12 and 13.
    std::string LivePictures() {
        PacketHeader header = Command(zor::command::kLivePictures);
        header.at12 = 3;
        header.at24 = static_cast<std::int32_t>(3 * zor::kCamReqSize);
        std::vector<std::uint8_t> payload;
        for (std::int32_t index : {10, 11, 12}) {
            zor::TRealCamReqFromServer record;
            record.camera = index;
            zor::AppendRecord(payload, record);
        }
        const PacketReply reply = Send(MakeRequest(header, payload));
        std::ostringstream sent;
        for (std::size_t k = 0; k + zor::kCamReqSize <= reply.records.size(); k += zor::kCamReqSize) {
            zor::TRealCamReqFromServer record;
            zor::DecodeRecord(reply.records.data() + k, zor::kCamReqSize, record);
            sent << record.camera << ' ';
        }
        return sent.str();
    }

    // The camera runs the registry's index is read for, over client cameras 11 to 13.
    std::string ArchiveIndex() {
        PacketHeader header = Command(zor::command::kArchiveIndex);
        header.at28 = 5;
        header.at32 = 10;
        header.at36 = 12;
        header.at56 = 45000.0;
        header.at64 = 45000.0 + 5.0 / 1440;
        registry->ClearCalls();
        if (Bare(Send(MakeRequest(header)))) return "bare";
        std::ostringstream runs;
        // The server and the run: the call up to its third argument.
        for (const std::string& call : registry->Calls("ReadIndexDia")) {
            std::size_t end = 0;
            for (int k = 0; k < 3 && end != std::string::npos; ++k) end = call.find(',', end + 1);
            runs << call.substr(0, end) << ' ';
        }
        return runs.str();
    }

    // The client camera index of each frame read forward over cameras 11 to 13 until the end.
    std::string ArchiveRead() {
        if (Send(MakeRequest(Command(kOpen))).header.at24 != 1) return "not opened";
        Send(MakeRequest(Command(kInfo)));
        PacketHeader find = Command(kFind);
        find.at16 = kBase;
        find.at28 = 1;
        if (Bare(Send(MakeRequest(find)))) return "bare";
        std::ostringstream read;
        PacketHeader next = Command(kNext);
        next.at24 = 3;
        next.at28 = 6000000;
        for (int k = 0; k < 12; ++k) {
            const PacketReply reply = Send(MakeRequest(next, {1, 1, 1}));
            if (reply.header.at24 == 0) break;
            read << reply.header.at32 << ' ';
        }
        return read.str();
    }
};

TEST_F(LimitedUser, OnlyTheAllowedCameraIsServedAndTheArchiveNeedsItsRight) {
    struct Row {
        const char* name;
        std::function<std::string(LimitedUser&)> run;
        std::string oneCamera;    // the user of camera 12 alone
        std::string withArchive;  // camera 12 and the archive right
    };
    const Row rows[] = {
        {"watchdog", &LimitedUser::Watchdog, "010", "010"},
        {"camera status", &LimitedUser::Status, "010", "010"},
        {"live pictures", &LimitedUser::LivePictures, "11 ", "11 "},
        {"archive index", &LimitedUser::ArchiveIndex, "bare", "ReadIndexDia(1,6,6 "},
        {"archive read", &LimitedUser::ArchiveRead, "not opened", "11 11 11 "},
    };
    for (const auto& [code, withArchive] : {std::pair{kOnly12NoArchive, false}, std::pair{kOnly12, true}}) {
        session = std::make_shared<meta::SessionInfo>();
        Login(code);
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (withArchive ? ", with the archive right" : ", one camera"));
            EXPECT_EQ(row.run(*this), withArchive ? row.withArchive : row.oneCamera);
        }
        EXPECT_FALSE(helper.CameraRequests().empty());
        for (const auto& [camera, full] : helper.CameraRequests())
            EXPECT_EQ(camera, 6) << "a camera the user may not see was asked for";
    }
}

}  // namespace
