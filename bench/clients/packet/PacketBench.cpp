// Live pictures per second of 0x00F3 for 32 cameras of 640x480 JPEG: served by the packet-
// protocol handler behind the client listener from frames already in the live store, beside
// a test video server that sends the same JPEG from its picture folder. The same protocol
// client asks both (48-byte records, frame time 0 so that every picture is sent, the
// pictures' own size so that nothing is re-encoded), repetitions randomly interleaved in
// one run; prints the ratio of the median rates, Vantrel / test server, against the goal 0.9.
// Then 16 viewers at once ask the same 32 cameras at 320x240, so that every picture is
// re-encoded: with the store keeping its JPEGs, beside the same store encoding every call;
// prints that ratio against the goal 10.
#include "bench/support/BenchSupport.h"
#include "clients/frames/ArchiveSessionProvider.h"
#include "clients/frames/FrameStorage.h"
#include "clients/packet/ProxyZorClient.h"
#include "common/TextHelpers.h"
#include "serverlink/client/ZorClient.h"
#include "serverlink/client/ZorClientFunctions.h"
#include "serverlink/protocol/PacketCommands.h"
#include "serverlink/protocol/PacketHeader.h"
#include "serverlink/protocol/ZorRecords.h"
#include "serverlink/registry/IZorServerManager.h"
#include "clients/interfaces/InterfaceAccessControl.h"
#include "tests/support/ClientHarness.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/TempFolder.h"
#include "tools/testserver/JpegEncoder.h"
#include "tools/testserver/TestPictures.h"
#include "tools/testserver/TestVideoServer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Shared builds, once, everything both comparisons use: the test server with its picture folder, a
// client harness whose listener serves a ProxyZorClient over a live store holding one 640x480
// frame for each of cameras 1 to 32, two protocol-client connections and 16 raw-socket viewers.
// AskPictures drives one protocol connection through ZorClient_GetRealSerialAJPG and checks that
// every picture comes back at its stored size. ViewersAtQuarterSize runs one Viewer per benchmark
// thread after thread 0 sets the store's keeping. main builds the setup before timing, reads each
// benchmark's median items per second from the reporter's counters, prints both ratios, then
// closes the client connections before stopping the harness.
constexpr int kCameras = 32;
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr double kGoal = 0.9;
constexpr int kViewers = 16;
constexpr int kViewerWidth = 320;
constexpr int kViewerHeight = 240;
constexpr double kKeptGoal = 10;
const std::string kPassword = "bench";

// A packet viewer of its own socket: the protocol client serialises every call of a process
// under one lock, which would make 16 viewers one.
class Viewer {
public:
    // Logs in with hand-built packets, then builds the 0x00F3 request once, so each AskPictures
    // only sends stored bytes and reads the reply; throws when the login is not sent or not
    // accepted.
    Viewer(int port, const std::string& code) : socket_(port) {
        zor::PacketHeader login;
        login.command = zor::command::kLogin;
        login.totalLength = zor::kHeaderSize;
        zor::LoginRequest fields;
        // At most 8 bytes of the code go into the access code; the rest of the field keeps its
        // default.
        std::copy(code.begin(), code.begin() + std::min<std::size_t>(code.size(), 8), fields.accessCode.begin());
        zor::WriteView(login, fields);
        std::vector<std::uint8_t> request;
        zor::AppendHeader(request, login);
        if (!socket_.Send(std::string(request.begin(), request.end()))) throw std::runtime_error("login not sent");
        const auto reply = zor::ReadView<zor::LoginReply>(ReadHeader());
        const auto part = std::size_t(reply.serverDataLength);
        // The login reply is followed by serverDataLength bytes of server data, which are read and
        // dropped so that the next read starts at a header; a result other than 1 counts as a
        // refusal.
        if (reply.result != 1 || socket_.Read(part).size() != part) throw std::runtime_error("login refused");
        zor::LivePicturesRequest live;
        live.recordCount = kCameras;
        live.recordBlockLength = kCameras * int(zor::kCamReqSize);
        zor::PacketHeader ask;
        ask.command = zor::command::kLivePictures;
        // The total length counts the header plus the record block of 32 records.
        ask.totalLength = std::uint32_t(zor::kHeaderSize + std::size_t(live.recordBlockLength));
        zor::WriteView(ask, live);
        request.clear();
        zor::AppendHeader(request, ask);
        // One record for each camera number 0 to 31, each asking for 320x240.
        for (int k = 0; k < kCameras; ++k) {
            zor::TRealCamReqFromServer record;
            record.camera = k;
            record.width = kViewerWidth;
            record.height = kViewerHeight;
            zor::AppendRecord(request, record);  // time 0: every picture is sent
        }
        ask_.assign(request.begin(), request.end());
    }

    // The pictures of one 0x00F3 exchange, or -1.
    int AskPictures() {
        if (!socket_.Send(ask_)) return -1;
        const auto reply = zor::ReadView<zor::LivePicturesReply>(ReadHeader());
        const int count = reply.recordCount;
        // Before any of the block is read, it must hold exactly count records, and count must lie
        // between 0 and 32.
        if (reply.recordBlockLength != count * int(zor::kCamReqSize) || count < 0 || count > kCameras) return -1;
        const std::string block = socket_.Read(std::size_t(reply.recordBlockLength));
        if (block.size() != std::size_t(reply.recordBlockLength)) return -1;
        std::size_t parts = 0;
        for (int k = 0; k < count; ++k) {
            zor::TRealCamReqFromServer record;
            zor::DecodeRecord(reinterpret_cast<const std::uint8_t*>(block.data()) + std::size_t(k) * zor::kCamReqSize,
                              zor::kCamReqSize, record);
            // Each record must come back at the requested 320x240 with a non-empty third part; any
            // other answer makes the whole exchange return -1.
            if (record.width != kViewerWidth || record.height != kViewerHeight || record.part3Length <= 0) return -1;
            // The five part lengths of every record add up to the bytes that follow the record
            // block; reading them all leaves the socket at the next reply's header.
            parts += std::size_t(record.part1Length + record.part2Length + record.part3Length + record.part4Length +
                                 record.part5Length);
        }
        if (socket_.Read(parts).size() != parts) return -1;
        return count;
    }

private:
    // Reads the fixed-size header and throws when the socket gives fewer bytes.
    zor::PacketHeader ReadHeader() {
        const std::string bytes = socket_.Read(zor::kHeaderSize);
        if (bytes.size() != zor::kHeaderSize) throw std::runtime_error("no reply");
        const auto header = zor::DecodeHeader(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        return *header;
    }

    testsupport::LoopbackClient socket_;
    std::string ask_;
};

// Members are destroyed in reverse order, so the viewers and connections go before the server, and
// the temporary folder, whose picture the server reads, goes last.
struct Setup {
    testsupport::TempFolder folder;
    std::vector<std::uint8_t> jpeg;
    std::unique_ptr<testserver::TestVideoServer> server;
    testsupport::ClientHarness harness;
    std::shared_ptr<zor_stuff::FrameStorage> live = std::make_shared<zor_stuff::FrameStorage>();
    std::unique_ptr<zor_stuff::ProxyZorClient> proxy;
    int vantrel = 0;
    int reference = 0;
    // Receives the picture bytes of one GetRealSerialAJPG call, with room for
    // kLiveDataBytesPerRecord bytes per camera.
    std::unique_ptr<unsigned char[]> data{new unsigned char[kCameras * kLiveDataBytesPerRecord]};
    std::vector<std::unique_ptr<Viewer>> viewers;
};

// Opens a protocol-client connection and polls its state every 5 ms for up to 10 seconds until it
// is connected, then logs in; throws on timeout or when the login does not return 1, and otherwise
// returns the server handle.
int ConnectAndLogin(int port, const std::string& code) {
    const int server = ZorClient_OpenServer("", "127.0.0.1", port, 0, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    zor::TSocketState state = 0;
    while (ZorClient_State(&state, server), state != zor::kSocketConnected) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("no connection");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    zor::TServerData info;
    if (ZorClient_Data(&info, code.c_str(), server) != 1) throw std::runtime_error("login refused");
    return server;
}

// The lambda that initialises made runs only once, on the first call, and C++ makes concurrent
// first calls wait for it; main calls this before timing so that no benchmark pays for the setup.
Setup& Shared() {
    static Setup s;
    static bool made = [] {
        testserver::JpegEncoder encoder;
        // The same encoded bytes are written to the server's folder and put into the live store,
        // so both sides serve identical JPEGs and part3Length can be checked against their size.
        s.jpeg = encoder.Encode(testserver::MakePicture(1, 0, 0, kWidth, kHeight, false), kWidth, kHeight, false);
        std::ofstream(s.folder.Path() + "/picture.jpg", std::ios::binary)
            .write(reinterpret_cast<const char*>(s.jpeg.data()), static_cast<std::streamsize>(s.jpeg.size()));

        testserver::ServerOptions options;
        options.password = kPassword;
        options.cameraCount = kCameras;
        options.jpegFolder = s.folder.Path();
        options.frameSeconds = 1e6;
        s.server = std::make_unique<testserver::TestVideoServer>(options);
        if (!s.server->Start()) throw std::runtime_error("the test video server does not start");
        s.server->GetScenario().Change([](testserver::ScenarioState& state) {
            for (auto& p : state.profiles) p = testserver::CameraProfile{};  // plain JPEG: the folder's picture
            return 0;
        });

        const std::string code = NormalizePassword(kPassword);
        testsupport::FakeUser user;
        user.password = code;
        s.harness.Helper().AddUser(user);
        std::vector<interfaces::CameraMappingEntry> renumbering;
        // Each camera c is mapped to itself and gets the same stored frame.
        for (int c = 1; c <= kCameras; ++c) {
            renumbering.push_back({c, c});
            TZorFrame frame;
            frame.camera = c;
            frame.time = 45000.5;
            frame.width = kWidth;
            frame.height = kHeight;
            frame.format = kFormatJpeg;
            frame.colour = 1;
            frame.data = s.jpeg;
            s.live->Put(frame, {IsFrameOfCamera, c});
        }
        s.harness.Helper().SetRenumbering(renumbering);
        // The proxy serves live pictures from s.live; it also gets a second, empty store and an
        // archive provider.
        s.proxy = std::make_unique<zor_stuff::ProxyZorClient>(&s.harness, nullptr, &s.harness.Helper(), nullptr,
                                                              s.live, std::make_shared<zor_stuff::FrameStorage>(),
                                                              std::make_shared<zor_stuff::ArchiveSessionProvider>());
        s.harness.Start(s.proxy.get(), nullptr);

        // The two protocol connections go to the harness listener and to the test server; the
        // viewers all connect to the harness.
        s.vantrel = ConnectAndLogin(s.harness.Port(), code);
        s.reference = ConnectAndLogin(s.server->Port(), code);
        for (int v = 0; v < kViewers; ++v) s.viewers.push_back(std::make_unique<Viewer>(s.harness.Port(), code));
        return true;
    }();
    (void)made;
    return s;
}

// Each pass asks for all 32 cameras at 640x480 in one call; the call writes its results into
// records and count, so both are set afresh each pass.
void AskPictures(benchmark::State& state, int server) {
    Setup& s = Shared();
    std::vector<zor::TRealCamReqFromServer> records(kCameras);
    std::int64_t pictures = 0;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        for (int k = 0; k < kCameras; ++k) {
            records[static_cast<std::size_t>(k)] = zor::TRealCamReqFromServer{};
            records[static_cast<std::size_t>(k)].camera = k;
            records[static_cast<std::size_t>(k)].width = kWidth;
            records[static_cast<std::size_t>(k)].height = kHeight;
        }
        int count = kCameras;
        if (ZorClient_GetRealSerialAJPG(server, &count, records.data(), s.data.get()) != 1) {
            state.SkipWithError("a request failed");
            break;
        }
        if (count != kCameras) {
            state.SkipWithError("a picture is missing");
            break;
        }
        for (int k = 0; k < count; ++k) {
            // A third part of exactly the folder picture's size means the picture was sent as
            // stored, not re-encoded.
            if (records[static_cast<std::size_t>(k)].part3Length != static_cast<int>(s.jpeg.size())) {
                state.SkipWithError("not the folder's picture");
                break;
            }
            ++pictures;
            bytes += records[static_cast<std::size_t>(k)].part3Length;
        }
    }
    // Items are pictures and bytes are JPEG bytes, so items per second is the picture rate that
    // main compares.
    state.SetItemsProcessed(pictures);
    state.SetBytesProcessed(bytes);
}

void VantrelLivePictures(benchmark::State& state) { AskPictures(state, Shared().vantrel); }
void TestServerLivePictures(benchmark::State& state) { AskPictures(state, Shared().reference); }

// Each of the 16 threads is one viewer; the library starts the timed loops of all together.
void ViewersAtQuarterSize(benchmark::State& state, bool keep) {
    Setup& s = Shared();
    // Only thread 0 sets keeping, and it does so before its timed loop.
    if (state.thread_index() == 0) s.live->KeepSnapshots(keep);
    // Thread indexes run from 0 to 15, one viewer each, so no socket is shared between threads.
    Viewer& viewer = *s.viewers[static_cast<std::size_t>(state.thread_index())];
    std::int64_t pictures = 0;
    for (auto _ : state) {
        const int got = viewer.AskPictures();
        if (got != kCameras) {
            state.SkipWithError("a picture is missing");
            break;
        }
        pictures += got;
    }
    state.SetItemsProcessed(pictures);
}

void ViewersKept(benchmark::State& state) { ViewersAtQuarterSize(state, true); }
void ViewersEncodingEveryCall(benchmark::State& state) { ViewersAtQuarterSize(state, false); }

// Sixteen threads each; with real time, the rate is that of all viewers together over the wall
// clock.
BENCHMARK(ViewersKept)->Threads(kViewers)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ViewersEncodingEveryCall)->Threads(kViewers)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(VantrelLivePictures)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(TestServerLivePictures)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    bench::InitializeInterleaved(argc, argv, "0.3");
    Shared();  // servers and connections are made before anything is timed
    bench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Counters are looked up by the benchmark name followed by .items_per_second.
    const double vantrel = reporter.counters["VantrelLivePictures.items_per_second"];
    const double reference = reporter.counters["TestServerLivePictures.items_per_second"];
    // A zero reference rate gives a ratio of 0, which prints as MISSED.
    const double ratio = reference > 0 ? vantrel / reference : 0;
    std::printf("\npictures per second (median): Vantrel %.1f, test server %.1f, ratio %.3f, goal %.2f: %s\n",
                vantrel, reference, ratio, kGoal, ratio >= kGoal ? "met" : "MISSED");
    const double kept = reporter.counters["ViewersKept.items_per_second"];
    const double fresh = reporter.counters["ViewersEncodingEveryCall.items_per_second"];
    // For example, 3200 pictures a second kept against 300 encoding every call gives 10.7, which
    // meets the goal of 10.
    const double keptRatio = fresh > 0 ? kept / fresh : 0;
    std::printf("16 viewers at 320x240, pictures per second (median): kept %.1f, encoding every call %.1f, "
                "ratio %.1f, goal %.0f: %s\n",
                kept, fresh, keptRatio, kKeptGoal, keptRatio >= kKeptGoal ? "met" : "MISSED");
    benchmark::Shutdown();
    // The protocol-client connections are closed before the harness stops its listener.
    ZorClient_CloseAll();
    Shared().harness.Stop();
    return 0;
}
