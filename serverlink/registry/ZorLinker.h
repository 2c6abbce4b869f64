#pragma once
// The server and camera registry: the configured video servers, their connections through
// the client-function module, the cameras of all servers numbered 1-based in one range,
// the live and archive frame fetch, and the worker that keeps it all fresh.
#include "common/JpegCompressor.h"
#include "common/JpegDecompressor.h"
#include "serverlink/decode/CameraFrameCache.h"
#include "serverlink/registry/IZorServerManager.h"
#include "serverlink/decode/JpegBlockUpdate.h"
#include "serverlink/registry/LiveExchanges.h"
#include "serverlink/registry/LiveReplyWalk.h"
#include "serverlink/registry/PlayState.h"
#include "serverlink/client/ZorDllModule.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace processing {
class MPEG4FrameStorage;
}
namespace timing {
class Clock;
}

class ZORLinker : public IZorServerManager {
public:
    static constexpr int kMaxServers = 31;
    static constexpr int kCameraIndices = 2048;
    static constexpr int kArchiveTypes = 4;

    // Test seams: the worker thread can be left out and driven by WorkerWakeUp, the clock
    // replaced (the decode pipeline then runs on the same clock), the decoder library
    // looked for first in another folder than the program's, and the live grace lengthened
    // so that on a loaded machine every reply of a call still comes in that call.
    struct Options {
        bool startWorker = true;
        const timing::Clock* clock = nullptr;
        std::string decoderFolder;
        // How long GetFrames waits, once one server's pictures have come, for the other
        // servers it asked: a reply later than that is taken in by a later call.
        std::chrono::milliseconds liveGrace{50};
        // How long the worker thread waits between wake-ups; shorter in tests, so that the
        // checks and repairs of many rounds come in seconds.
        std::chrono::milliseconds workerPeriod{1000};
    };

    // The worker's own counter of active wake-ups, kept by whoever drives them; each list
    // position's count of failed checks is kept by that position's rounds.
    struct WorkerCounters {
        int ticks = 0;
    };

    // The system passes 2: the built-in client-function module.
    explicit ZORLinker(int moduleType);
    ZORLinker(std::unique_ptr<ZorDllModule> module, Options options);
    ~ZORLinker() override;
    ZORLinker(const ZORLinker&) = delete;
    ZORLinker& operator=(const ZORLinker&) = delete;

    bool IsLoaded() override;
    int AddServer(const std::string& host, int traffic, int port, int streamWord,
                  const std::string& password, int* count, bool allowDuplicate) override;
    int RemoveAllServers() override;
    int ConnectAll() override;
    int DisconnectAll() override;
    int GetServerCount() override;
    int GetServerStates(std::vector<ServerState>* out) override;
    int GetCameraRanges(std::vector<CameraRange>* out) override;
    int IsCameraOnline(int camera, bool* online) override;
    int GetCameraInfo(int camera, CameraInfo* out) override;
    int GetCameraInfos(std::vector<CameraInfo>* out) override;
    int GetCameraName(int camera, std::string* name) override;
    int GetCameraNames(std::vector<std::pair<int, std::string>>* out) override;
    int GetServerOfCamera(int camera, std::string* host, std::string* password, int* port,
                          int* traffic) override;

    int ArchiveOpenClose(int archiveType, bool open) override;
    int ArchiveFind(int archiveType, double time, bool forward) override;
    int ArchiveGetInfo(int archiveType, double* begin, double* end) override;
    int ArchiveGetCurrent(int archiveType, double* position) override;

    int GetFrames(unsigned* count, const std::vector<int>& cameras,
                  std::vector<TZorFrame>* frames, int outputType) override;
    int ReadArchiveFrame(int archiveType, int* got, const std::vector<int>& cameras,
                         bool forward, unsigned maximumBytes, TZorFrame* frame,
                         int outputType) override;

    int GetProtocolEvent(int server, std::string* text) override;
    int SetCameraEvent(int camera, bool on) override;
    int SetDMCamStatus(int camera, bool value) override;
    int SetExternalEvent(int camera, bool flag1, bool flag2, int value1, int value2) override;
    int SetExternalEvent_X(int server, int value) override;
    int ExtPultSwitchCam(int server, int camera) override;
    int ReadIndexDia(int server, int firstCamera, int lastCamera, double end, double begin,
                     unsigned short* buffer, int count) override;

    int CamTele(int camera, int function, int panSpeed, int tiltSpeed, int value) override;
    int CamTeleBlock(int camera, int function, const unsigned char* block) override;
    int CamTeleStored(int camera, int function) override;
    int SetPanSpeed(int camera, int speed) override;
    int SetTiltSpeed(int camera, int speed) override;
    int GetPanSpeed(int camera, int* speed) override;
    int GetTiltSpeed(int camera, int* speed) override;

    int SetCameraRate(int camera, int rate) override;
    int RegisterLiveCallback(int camera, LiveFrameCallback callback, void* context) override;
    int UnregisterLiveCallback(int camera, LiveFrameCallback callback, void* context) override;
    int SetPaused(bool paused) override;
    int Reserved1() override;
    int Reserved2() override;
    int SetPlayDirection(int forward) override;
    int GetPlayDirection(int* forward) override;
    int RegisterArchiveCallback(int camera, ArchiveFrameCallback callback,
                                void* context) override;
    int UnregisterArchiveCallback(int camera, ArchiveFrameCallback callback,
                                  void* context) override;
    int SetStopped(bool stop) override;
    int SetPlayMode(int mode) override;
    int GetPlayMode(int* mode) override;

    void ResetCameraCache(int camera, bool keepPicture) override;
    void ResetAllCaches(bool keepRecords) override;
    int GetServerIdOfCamera(int camera, int* serverId) override;

    // One wake-up of the worker, as the worker thread runs it once a second, then a wait
    // until the servers' rounds it started have ended (the worker thread itself never waits
    // for them).
    void WorkerWakeUp(WorkerCounters& counters);

    const PlayState& Play() const { return play_; }
    const processing::MPEG4FrameStorage& FrameStorage() const { return *frameStorage_; }

private:
    struct ServerRecord {
        int id = 0;
        std::string accessCode;
        std::string password;
        std::string host;
        int traffic = 0;
        int port = 0;
        int streamWord = 0;
        bool infoLoaded = false;
        bool loginRefused = false;  // what the last information load's login was answered
        std::vector<std::string> cameraNames;
        int state = 0;
        zor::TServerData info;
        zor::TCamStatusData status;
        std::array<zor::TCamAlarmData, zor::kMaxCamerasPerServer> alarms{};
        // Which opening of the server this is: what a network call learnt for an earlier
        // one is dropped.
        std::uint64_t serial = 0;
        bool loading = false;  // an information load is under way
        // Connection checks that found the server not connected: a load begun before one
        // of them learnt what the lost connection said and is not taken in.
        std::uint64_t lapses = 0;
        void Checked(int socketState);  // a check's finding

        bool Covers(int index) const;  // information loaded, cameras, range holds index
        bool Serves(int index) const;  // Covers, open and connected
        bool Present(int index) const;  // the camera's flag; only for a covered index
    };

    // A server as it stood when a network call for it began, to find it again afterwards:
    // the list may have changed meanwhile, since no lock of the registry is held across a
    // network wait.
    struct ServerTicket {
        std::size_t position = 0;
        std::uint64_t serial = 0;
        int id = 0;
        std::string accessCode;
    };
    struct Information {
        bool fetched = false;
        bool refused = false;
        zor::TServerData info;
        std::vector<std::string> names;
    };

    using ServerLock = std::unique_lock<std::recursive_mutex>;
    static constexpr int kLockTries = 175;

    void Start(std::unique_ptr<ZorDllModule> module);
    double Now() const;
    ServerLock TryServerLock(int tries);
    // The opening every query shares: the server lock within the usual tries; the query runs
    // under the lock. Nobody holds it across a network wait, so the tries seldom run out.
    template <typename Query>
    int UnderServerLock(Query query) {
        auto lock = TryServerLock(kLockTries);
        if (!lock.owns_lock()) return registry_result::kFailed;
        return query();
    }
    // A request that passes its numbers on to the module needs it loaded, and nothing of
    // the registry's records: it takes no lock of the registry, so a lock busy with anything
    // else never fails it, and a server that is slow to answer delays only the requests to it.
    template <typename Request>
    int WithModule(Request request) {
        if (!loaded_) return registry_result::kModuleNotLoaded;
        return request();
    }
    // Up to `tries` attempts 1 ms apart, as the server lock is tried.
    static bool TryLock(std::unique_lock<std::mutex>& lock, int tries);
    bool StopRequested() const { return stopRequested_; }

    ServerTicket TicketOf(std::size_t position) const;
    // Under the server lock: the record of the ticket, or null when that opening of the
    // server is gone (disconnected, removed, opened again).
    ServerRecord* Find(const ServerTicket& ticket);
    // Under the server lock: marks the record's load as under way; what it gives goes to
    // LoadInformation.
    std::uint64_t BeginLoad(ServerRecord& record);
    // Loads a connected server's information and names and takes them in, unless that
    // opening is gone or a check found it not connected meanwhile; no lock is held across
    // the network calls.
    void LoadInformation(const ServerTicket& ticket, std::uint64_t begun);
    // The archive of type 0 opened, and its range asked for, after a load (results
    // ignored): at every connected server at once (ConnectAll, once its loads are in), or at
    // the one server just loaded, so that the caller waits for no other server.
    void OpenArchive();
    void OpenArchive(int serverId);
    Information FetchInformation(const ServerTicket& ticket);
    // FetchInformation with the server marked as loading for its length.
    Information LoadMarked(const ServerTicket& ticket);
    const ServerRecord* FindCovering(int index) const;
    const ServerRecord* FindServing(int index) const;
    CameraInfo MakeCameraInfo(const ServerRecord& record, int k) const;
    void DoOpen(ServerRecord& record);

    void WorkerMain();
    void WakeUp(WorkerCounters& counters);
    // A round for every open server whose last one has ended; a server still busy with its
    // round misses this one rather than queueing it.
    void StartRounds();
    void RoundsMain(std::size_t position);
    void RunDueRound(std::unique_lock<std::mutex>& lock, std::size_t position);
    // One server's share of a wake-up: its watchdog, status poll and connection check, and
    // what the check starts (the information load with the archive opening, or a repair).
    void ServerRound(std::size_t position, int& failures);
    void PollStatus(const ServerTicket& ticket);
    void CheckConnection(const ServerTicket& ticket, int& failures);
    void WaitForRounds();
    void StopRounds();

    int FindOpenCamera(int camera, int* serverId);
    // Finds the open camera under the server lock, then sends outside it.
    template <typename Send>
    int WithOpenCamera(int camera, Send send) {
        if (!loaded_) return registry_result::kModuleNotLoaded;
        int serverId = 0;
        {
            auto lock = TryServerLock(kLockTries);
            if (!lock.owns_lock()) return registry_result::kFailed;
            const int found = FindOpenCamera(camera, &serverId);
            if (found != registry_result::kOk) return found;
        }
        return send(serverId);
    }
    int SendTelemetry(int serverId, int camera, int function, const unsigned char* block);

    // Turns a JPEG reply into the output type; live replies work on the camera's cache
    // record, archive replies on a fresh one. Runs under the server lock (the cache records,
    // the block-update state and the scratch buffer are the server lock's).
    bool ConvertJpegFrame(int outputType, JpegDecompressor& decompressor,
                          const ReplyPart& reply, TZorFrame& out, bool live);
    void TakeDecodedFrame(unsigned key, std::vector<TZorFrame>& frames, unsigned& n,
                          int outputType);
    void QueueRequest(const ServerRecord& record, int index, int stream);
    void TakeLiveReply(const LiveExchanges::Reply& reply, std::vector<TZorFrame>& frames, unsigned& n,
                       int outputType);
    void TakeCodedVideo(int serverId, const ReplyPart& part);
    int ReadArchiveVideo(int archiveType, int index, int kindBit, const std::uint8_t* data, int length,
                         TZorFrame& frame, int outputType);

    Options options_;
    bool loaded_ = false;
    bool extended_ = false;
    std::vector<ServerRecord> servers_;
    std::map<int, CameraFrameCache> caches_;
    BlockUpdateState blockState_;
    std::vector<std::uint8_t> videoSeen_;
    std::array<std::array<std::uint8_t, kCameraIndices>, kArchiveTypes> archiveKinds_{};
    double lastArchiveTime_ = 0;
    bool archiveRestart_ = false;

    // Lock order: the connect lock, then the fetch lock or the archive lock, then the server
    // lock, then the speed lock or the MPEG-4 frame storage's; the live exchanges' own lock
    // is innermost and held only to hand requests and replies over. The module (and in it the
    // protocol client's locks, ZorClientState.h) is called with none of the registry's locks
    // held but the connect lock, from the live exchanges' threads with none (or
    // the fetch lock, when a call runs its one exchange itself), and under the server lock only to open and to close connections, which wait for no server:
    // closing cancels what is pending. So a server that is slow to answer holds up the caller
    // that asked it, and that server's next request, but no other server's exchanges, no
    // other server's live pictures and no query. The archive lock keeps only the archive
    // reads' own state and is never held through a module call; a request that asks every
    // server waits for the slowest of them once, since the protocol client asks them at once.
    //
    // ConnectAll calls, one at a time.
    std::mutex connectLock_;
    // Bumped by DisconnectAll, RemoveAllServers and the destructor: a ConnectAll in progress
    // stops at its next step and leaves the running flag as they set it.
    std::atomic<std::uint64_t> generation_{0};
    std::uint64_t nextSerial_ = 0;  // under the server lock

    // Frame-fetch state, used under the fetch lock, which one GetFrames call holds while it
    // hands out the requests, waits for the replies and takes them in; the server lock is
    // taken inside it only to read the records and to take in the pictures. The exchanges
    // themselves run on the live exchanges' threads and may outlive the call.
    std::mutex fetchLock_;
    std::vector<zor::TRealCamReqFromServerEX> requests_;  // a slot of 128 per server id
    std::array<int, LiveExchanges::kSlots> requestCounts_{};
    std::array<std::uint64_t, LiveExchanges::kSlots> requestSerials_{};  // the opening of each slot's server
    std::array<std::uint16_t, kCameraIndices> streamOfIndex_{};
    std::unique_ptr<LiveExchanges> live_;
    // Keeps the archive reads' last time, restart flag and video kinds, and the spare read
    // buffer: a read takes the spare (or, while another read has it, a buffer of its own) and
    // goes out with no lock held, so reads from different servers overlap.
    std::mutex archiveLock_;
    std::vector<std::uint8_t> archiveBuffer_;
    std::vector<std::uint8_t> scratch_;
    JpegDecompressor decompressorA_;
    JpegDecompressor decompressorB_;
    JpegCompressor compressorA_;
    JpegCompressor compressorB_;

    std::recursive_mutex serverLock_;
    std::mutex speedLock_;
    std::map<int, int> panSpeeds_;
    std::map<int, int> tiltSpeeds_;

    std::atomic<int> running_{0};
    std::atomic<int> serverCount_{0};
    std::atomic<double> lastFrameCall_{0};

    std::unique_ptr<processing::MPEG4FrameStorage> frameStorage_;
    std::unique_ptr<ZorDllModule> module_;
    PlayState play_;

    // Each server's rounds run on a thread of its list position, started by the first
    // wake-up that finds a server there and ended with the worker, so that a server that is
    // slow, silent or trickling delays only its own checks, loads and repairs, while its own
    // requests still go out one at a time and in order. Taken with no other lock held.
    struct ServerRounds {
        std::thread thread;
        bool due = false;   // a round is waiting for the thread
        bool busy = false;  // the thread runs one
        // Consecutive checks that found the server failing; the rounds' own.
        int failures = 0;
    };
    std::mutex roundsLock_;
    std::condition_variable roundsChanged_;
    std::array<ServerRounds, kMaxServers> rounds_;
    bool roundsStopping_ = false;

    std::mutex stopMutex_;
    std::condition_variable stopChanged_;
    std::atomic<bool> stopRequested_{false};
    bool workerEnded_ = false;
    std::thread worker_;
};
