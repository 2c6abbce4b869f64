/*
 * Serves the web API. Each request is parsed and routed, checked against the session map when its
 * route needs a session, and dispatched to one of the handlers here, which answer through the
 * clients pool. Login fills the connection's session rights from a password and files the session
 * under a fresh random id that later requests carry in their path. A background thread wakes every
 * 10 seconds, drops sessions idle longer than 30 seconds and tells the stream runner. Thumbnails
 * are recoded from the live frames with per-thread codecs, and live routes are handed to the
 * runner.
 */
#include "clients/web/ProxyWebClient.h"

#include <array>
#include <chrono>
#include <exception>
#include <shared_mutex>
#include <utility>

#include "clients/http/HttpReplies.h"
#include "clients/web/WebJsonBodies.h"
#include "clients/web/WebRouter.h"
#include "platform/NumberText.h"

namespace zor_stuff {
namespace {

constexpr int kThumbnailSide = 128;
constexpr int kThumbnailChroma = 1;  // 4:2:0
constexpr int kThumbnailQuality = 75;
constexpr std::size_t kPasswordLength = 8;
// Session ids are 15 decimal digits with no leading 0: far too many to guess, and still
// below 2^53, so a client that reads one as a JavaScript number keeps it exact.
constexpr std::uint64_t kSessionIdFirst = 100'000'000'000'000ULL;
// The drawn value modulo this span is added to kSessionIdFirst, giving ids from 100000000000000 to
// 999999999999999.
constexpr std::uint64_t kSessionIdSpan = 900'000'000'000'000ULL;
// Draws at or above this would favour small ids; they are drawn again.
constexpr std::uint64_t kRandomLimit = UINT64_MAX - UINT64_MAX % kSessionIdSpan;
// A source that keeps giving taken ids is broken; the login fails rather than spin.
constexpr int kSessionIdDraws = 64;

// One per thread that serves thumbnails, so no codec handle is made per request and the
// buffers keep their size between requests.
struct ThumbnailWorkingSet {
    JpegDecompressor decompressor;
    JpegCompressor compressor;
    // The four scratch buffers go to GetJpegSnapshot in order; that call decides their roles.
    std::array<std::vector<std::uint8_t>, 4> buffers;
};

ThumbnailWorkingSet& ThisThreadWorkingSet() {
    // thread_local gives each serving thread its own set, built on that thread's first thumbnail.
    thread_local ThumbnailWorkingSet workingSet;
    return workingSet;
}

std::string LoginPassword(const HttpRequest& request) {
    for (const auto& parameter : request.parameters) {
        if (parameter.first == "password") {
            std::string password = parameter.second;
            // The rights check always sees 8 characters: "abc" becomes "abc" plus five spaces, and
            // "abcdefghij" becomes "abcdefgh".
            password.resize(kPasswordLength, ' ');
            return password;
        }
    }
    // Without a password parameter an empty string goes to the rights check as is.
    return std::string();
}

std::vector<int> CamerasOf(const meta::SessionInfo& record) {
    std::shared_lock<std::shared_mutex> lock(record.rightsLock);
    std::vector<int> cameras;
    if (record.cameraCount > 0 && record.lastCamera >= record.firstCamera) {
        // Cameras form a run starting at firstCamera, so first 5 with count 3 gives 5, 6 and 7; a
        // count of 0 or less, or an inverted range, gives an empty list.
        for (int k = 0; k < record.cameraCount; ++k) cameras.push_back(record.firstCamera + k);
    }
    return cameras;
}

// The server camera of a viewable client camera (0 when it is not renumbered); false when
// the camera is not viewable for the record.
bool ViewableServerCamera(const meta::SessionInfo& record, int camera, unsigned& serverCamera) {
    std::shared_lock<std::shared_mutex> lock(record.rightsLock);
    if (!meta::IsCameraViewableLocked(record, camera)) return false;
    // clientToServer is indexed from 0 while cameras count from 1, hence camera - 1.
    serverCamera = static_cast<unsigned>(record.clientToServer[static_cast<std::size_t>(camera - 1)]);
    return true;
}

bool InCameraRange(int camera) { return camera >= 1 && camera <= meta::kSessionCameraCount; }

std::vector<std::uint8_t> Bytes(const std::string& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); }

}  // namespace

ProxyWebClient::ProxyWebClient(interfaces::InterfaceConnectedClientsPool* clientsPool,
                               interfaces::InterfaceZorHelper* zorHelper, std::shared_ptr<FrameStorage> liveFrames,
                               std::unique_ptr<ffmpeg::IStreamRunner> runner, const timing::Clock& clock,
                               RandomSource random)
    : clientsPool_(clientsPool),
      zorHelper_(zorHelper),
      liveFrames_(std::move(liveFrames)),
      runner_(std::move(runner)),
      clock_(&clock),
      random_(std::move(random)),
      frequency_(clock.CounterFrequency()) {
    // The thread starts in the body, after every member is set, because a round uses clock_,
    // runner_ and the session map.
    cleanupThread_ = std::thread([this] { SessionCleanupLoop(); });
}

// The cleanup thread is joined first because its rounds call runner_. Only then is the runner
// destroyed, and the sessions are released last.
ProxyWebClient::~ProxyWebClient() {
    {
        std::lock_guard<std::mutex> lock(stopMutex_);
        // Setting stopping_ under stopMutex_ keeps the waiting thread from checking the predicate
        // and then sleeping past the notify.
        stopping_ = true;
    }
    stopSignal_.notify_all();
    cleanupThread_.join();
    runner_.reset();
    std::lock_guard<std::mutex> lock(sessionLock_);
    sessions_.clear();
}

void ProxyWebClient::OnDisconnect(unsigned clientId, std::shared_ptr<meta::SessionInfo>&) {
    runner_->ConnectionClosed(static_cast<int>(clientId));
}

std::size_t ProxyWebClient::OnData(unsigned clientId, std::shared_ptr<meta::SessionInfo>& session,
                                   const std::uint8_t* data, std::size_t length) {
    // The request stays in these locals only: a login carries its password in the target.
    HttpRequest request;
    const std::string text = data ? std::string(reinterpret_cast<const char*>(data), length) : std::string();
    // A non-zero result goes back to the caller as is and nothing is answered yet; the route is
    // still matched whenever a method was read.
    const std::uint32_t pending = ParseRequest(text, request);
    if (request.method != kHttpMethodNone) RequestRouter(request);
    if (pending != 0) return pending;

    const WebRouteRow* row = FindWebRoute(request.route);
    std::shared_ptr<meta::SessionInfo> record;
    // The lookup is made only for routes that need a session, and it renews that session's idle
    // time.
    if (row && row->inSession) record = FindSession(request.sessionId);
    // An unknown route, a route without a handler, or a session route whose id is unknown or
    // expired all get a 500.
    if (!row || !row->handler || (row->inSession && !record)) {
        SendError(clientId);
    } else {
        // The route table holds member pointers, called on this object through its
        // WebRouteHandlers base.
        WebRouteHandlers& handlers = *this;
        (handlers.*row->handler)(WebCall{clientId, session, record.get(), request});
    }
    return 0;
}

void ProxyWebClient::SendError(unsigned clientId) { SendText(clientId, MakeErrorReply(500, *clock_)); }

void ProxyWebClient::SendText(unsigned clientId, const std::string& text) {
    clientsPool_->SendToClient(clientId, Bytes(text));
}

bool ProxyWebClient::AddSession(const std::string& sessionId, std::shared_ptr<meta::SessionInfo> record) {
    std::lock_guard<std::mutex> lock(sessionLock_);
    // emplace leaves an existing entry untouched and reports false, which is what makes a taken id
    // fail.
    return sessions_.emplace(sessionId, std::move(record)).second;
}

std::shared_ptr<meta::SessionInfo> ProxyWebClient::FindSession(const std::string& sessionId) {
    const std::int64_t now = clock_->Counter();
    std::shared_ptr<meta::SessionInfo> record;
    {
        std::lock_guard<std::mutex> lock(sessionLock_);
        const auto found = sessions_.find(sessionId);
        if (found == sessions_.end()) return nullptr;
        record = found->second;
    }
    // lastAccess is renewed outside the map lock; the shared_ptr keeps the record alive even if an
    // expiry removes it in between.
    record->lastAccess = now;
    return record;
}

std::vector<std::string> ProxyWebClient::ExpireSessions() {
    const std::int64_t now = clock_->Counter();
    std::vector<std::string> expired;
    // Records are let go after the lock: a last holder's destructor must not run under it.
    std::vector<std::shared_ptr<meta::SessionInfo>> released;
    {
        std::lock_guard<std::mutex> lock(sessionLock_);
        for (auto it = sessions_.begin(); it != sessions_.end();) {
            // Idle seconds are counter ticks divided by the frequency: at 1,000,000 ticks per
            // second a gap of 31,000,000 ticks expires, and exactly 30,000,000 stays.
            const double idle = static_cast<double>(now - it->second->lastAccess.load()) / frequency_;
            if (idle > kSessionIdleSeconds) {
                expired.push_back(it->first);
                released.push_back(std::move(it->second));
                it = sessions_.erase(it);
            } else {
                ++it;
            }
        }
    }
    return expired;
}

void ProxyWebClient::RunCleanupRound() {
    // The runner is called after ExpireSessions has released sessionLock_, so the runner's own
    // locking never happens under it.
    for (const std::string& sessionId : ExpireSessions()) runner_->RemoveClientEverywhere(sessionId);
}

void ProxyWebClient::SessionCleanupLoop() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(stopMutex_);
            // The predicate form returns at once when stopping_ was set before the wait began, so
            // shutdown need not sit out the 10 seconds; each round runs outside stopMutex_.
            if (stopSignal_.wait_for(lock, std::chrono::seconds(10), [this] { return stopping_.load(); })) return;
        }
        RunCleanupRound();
    }
}

void ProxyWebClient::RequestRouter(HttpRequest& request) {
    // The handlers read the session id, camera text and stream name only from these fields, filled
    // from the path.
    WebRoute route = MatchWebRoute(request.method, request.path);
    request.route = route.route;
    request.sessionId = std::move(route.sessionId);
    request.cameraText = std::move(route.cameraText);
    request.streamName = std::move(route.streamName);
}

std::vector<std::uint8_t> ProxyWebClient::GetCameraThumbnailJPG(const meta::SessionInfo& record, unsigned camera) {
    ThumbnailWorkingSet& workingSet = ThisThreadWorkingSet();
    unsigned serverCamera = 0;
    // The viewability check also keeps the camera inside the record's tables.
    if (!ViewableServerCamera(record, static_cast<int>(camera), serverCamera)) return {};
    // The request uses the mapped server camera number, not the client's number.
    zorHelper_->RequestCamera(static_cast<int>(serverCamera), true);
    // A web session has no packet-side table of the frames it was sent: every thumbnail
    // starts from time 0, so the same frame is served again.
    double lastTime = 0;
    // 128 goes in as the largest side wanted; the header promises at most 128 x 128.
    int width = kThumbnailSide;
    int height = kThumbnailSide;
    int frameCamera = 0;
    std::vector<std::uint8_t> picture;
    auto& buffers = workingSet.buffers;
    if (!liveFrames_->GetJpegSnapshot({IsFrameOfCamera, static_cast<int>(serverCamera)}, width, height, picture, 0,
                                      lastTime, frameCamera, buffers[0], buffers[1], buffers[2], buffers[3],
                                      &workingSet.compressor, &workingSet.decompressor, kThumbnailChroma,
                                      kThumbnailQuality)) {
        return {};
    }
    return picture;
}

void ProxyWebClient::Login(const WebCall& call) {
    const std::shared_ptr<meta::SessionInfo>& session = call.connection;
    // The connection's own record receives the rights and is then filed as the session, so the
    // connection and the session share one record.
    if (!session || !zorHelper_->FillSessionRights(LoginPassword(call.request), session.get())) {
        SendError(call.clientId);
        return;
    }
    session->lastAccess = clock_->Counter();
    // The session is in the map before its id is sent, so a client that uses the id at once
    // on another connection finds it.
    std::string sessionId;
    try {
        // Up to 64 ids are tried; an id already taken, or an empty one from failed draws, moves on
        // to the next try.
        for (int draw = 0; draw < kSessionIdDraws && sessionId.empty(); ++draw) {
            std::string candidate = NewSessionId();
            if (!candidate.empty() && AddSession(candidate, session)) sessionId = std::move(candidate);
        }
    } catch (const std::exception&) {
        sessionId.clear();
    }
    if (sessionId.empty()) {
        SendError(call.clientId);
        return;
    }
    SendText(call.clientId, MakeJsonReply(SessionBody(sessionId), *clock_));
}

void ProxyWebClient::SessionInfoReply(const WebCall& call) {
    SendText(call.clientId, MakeJsonReply(SessionBody(call.request.sessionId), *clock_));
}

void ProxyWebClient::CameraList(const WebCall& call) {
    SendText(call.clientId, MakeJsonReply(CamerasBody(CamerasOf(*call.record)), *clock_));
}

void ProxyWebClient::Thumbnails(const WebCall& call) {
    std::vector<ThumbnailEntry> entries;
    for (int n : CamerasOf(*call.record))
        entries.push_back({n, ThumbnailAddress(call.request.sessionId, std::to_string(n))});
    SendText(call.clientId, MakeJsonReply(ThumbnailsBody(entries), *clock_));
}

void ProxyWebClient::ThumbnailAddressReply(const WebCall& call) {
    const int camera = ReadIntLikeAtoi(call.request.cameraText);
    // The right to view is checked when the picture itself is asked for.
    if (!InCameraRange(camera)) return SendError(call.clientId);
    // The address uses the camera text as received, so it can differ in spelling from the number
    // checked.
    SendText(call.clientId, MakeJsonReply(ThumbnailBody(
                                camera, ThumbnailAddress(call.request.sessionId, call.request.cameraText)), *clock_));
}

void ProxyWebClient::Thumbnail(const WebCall& call) {
    const int camera = ReadIntLikeAtoi(call.request.cameraText);
    if (!InCameraRange(camera)) return SendError(call.clientId);
    // An unviewable camera and a camera without a frame both give an empty picture, and so the
    // same 404.
    const std::vector<std::uint8_t> picture = GetCameraThumbnailJPG(*call.record, static_cast<unsigned>(camera));
    if (picture.empty()) {
        SendText(call.clientId, MakeErrorReply(404, *clock_));
    } else {
        clientsPool_->SendToClient(call.clientId, MakeFileReply(picture, kMimeJpeg, "", *clock_));
    }
}

void ProxyWebClient::Live(const WebCall& call) {
    const HttpRequest& request = call.request;
    unsigned serverCamera = 0;
    // An unviewable camera or a refusing runner gives a 500. When the runner accepts, it answers
    // the connection itself, so nothing is sent here.
    if (!ViewableServerCamera(*call.record, ReadIntLikeAtoi(request.cameraText), serverCamera) ||
        !runner_->Request(static_cast<int>(call.clientId), request.sessionId, serverCamera, request.streamName,
                          request)) {
        SendError(call.clientId);
    }
}

void ProxyWebClient::StopLive(const WebCall& call) {
    unsigned serverCamera = 0;
    if (!ViewableServerCamera(*call.record, ReadIntLikeAtoi(call.request.cameraText), serverCamera) ||
        !runner_->RemoveClientOfCamera(serverCamera, call.request.sessionId)) {
        return SendError(call.clientId);
    }
    SendText(call.clientId, MakeJsonReply(StatusBody(), *clock_));
}

std::string ProxyWebClient::NewSessionId() {
    std::uint64_t value = random_();
    // Draws at or above kRandomLimit are retried, with 64 draws in all; if every draw lands there
    // the empty result counts as a failed try in Login.
    for (int draw = 1; value >= kRandomLimit && draw < kSessionIdDraws; ++draw) value = random_();
    if (value >= kRandomLimit) return std::string();
    // Below kRandomLimit every residue of the span is equally likely, so each 15-digit id has the
    // same chance.
    return std::to_string(kSessionIdFirst + value % kSessionIdSpan);
}

std::string ProxyWebClient::ThumbnailAddress(const std::string& sessionId, const std::string& camera) {
    // The counter value at the end makes each address differ from the one made before.
    return "/api/v1/session/" + sessionId + "/cameras/" + camera + "/thumbnail/" + std::to_string(clock_->Counter());
}

}  // namespace zor_stuff
