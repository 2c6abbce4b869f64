/*
 * Runs the test server on one I/O thread. Core owns the options, scenario, media, request handler
 * and asio objects, and the acceptor turns each loopback connection into a ServerConnection. A
 * connection reads and frames each request, records it, has the handler build a reply and
 * PlanReply apply any fault, writes it now, after a delay or one byte at a time, and then reads
 * on. Control calls from test threads are posted to the I/O thread, where needed, and wait at most
 * five seconds. Recorded requests have their own mutex and condition variable. Start opens the
 * port and starts the thread; Stop closes everything and joins it.
 */
#include "tools/testserver/TestVideoServer.h"

#include "common/TimeHelpers.h"
#include "tools/testserver/MediaLibrary.h"
#include "tools/testserver/RequestHandler.h"

#include <boost/asio.hpp>

#include <array>
#include <atomic>
#include <cmath>
#include <future>
#include <map>
#include <thread>

namespace testserver {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Once this many requests are held, the oldest is dropped for each new one.
constexpr std::size_t kMaxRecorded = 10000;
constexpr auto kControlTimeout = std::chrono::seconds(5);
constexpr auto kAcceptRetry = std::chrono::milliseconds(10);

}  // namespace

struct TestVideoServer::Core {
    // Members are initialised in declaration order, so options, clock, scenario and media all
    // exist before the handler is built from them. The archive timeline starts archiveFrames times
    // archiveStepSeconds before now, in days. For example, 100 frames 2 s apart start 200/86400
    // days back. The camera count is read back from the scenario, after it has been clamped.
    explicit Core(ServerOptions o)
        : options(std::move(o)), clock(options.clock ? *options.clock : timing::SystemClock()),
          scenario(options.firstCamera, options.cameraCount, options.password),
          media(options.fixturesFolder, options.jpegFolder),
          handler(scenario, media,
                  ArchiveTimeline(clock.UtcNow() - options.archiveFrames * options.archiveStepSeconds / kSecondsPerDay,
                                  options.archiveStepSeconds, options.archiveFrames,
                                  scenario.Change([](ScenarioState& s) { return s.cameraCount; })),
                  clock, options.frameSeconds) {
        // The trickle rate lives in the scenario so that a test can change it while the server
        // runs.
        scenario.Change([this](ScenarioState& s) { s.trickleBytesPerSecond = options.trickleBytesPerSecond; });
    }

    ServerOptions options;
    const timing::Clock& clock;
    Scenario scenario;
    MediaLibrary media;
    RequestHandler handler;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    asio::steady_timer acceptRetry{io};
    // Keeps the I/O thread running while nothing listens (refused connections).
    asio::executor_work_guard<asio::io_context::executor_type> keepRunning = asio::make_work_guard(io);
    std::thread thread;
    // Atomic because Port() and AcceptedConnections() are read from test threads.
    std::atomic<std::uint16_t> port{0};
    std::atomic<bool> dropNew{false};
    std::atomic<int> accepted{0};
    bool started = false;
    // Weak so that the map never keeps a connection alive; the shared_ptrs captured by its pending
    // handlers do.
    std::map<int, std::weak_ptr<class ServerConnection>> connections;  // I/O thread only
};

class ServerConnection : public std::enable_shared_from_this<ServerConnection> {
public:
    ServerConnection(tcp::socket socket, int id, TestVideoServer& server)
        : socket_(std::move(socket)), timer_(socket_.get_executor()), id_(id), server_(server),
          core_(*server.core_) {}

    void Start() { Read(); }

    // Repeat calls do nothing. Because it erases from the connection map, it must run on the I/O
    // thread.
    void Close() {
        if (closed_) return;
        closed_ = true;
        timer_.cancel();
        boost::system::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
        // Erasing drops only the weak entry; the object lives on until its last handler has run.
        core_.connections.erase(id_);
    }

private:
    void Read() {
        // The time-out applies only once part of a request is buffered; an idle connection may
        // wait for ever.
        if (!buffer_.empty()) CloseAfter(core_.options.partialRequestTimeout);
        auto self = shared_from_this();
        socket_.async_read_some(asio::buffer(chunk_), [self](const boost::system::error_code& error, std::size_t n) {
            // The read has finished, so any partial-request time-out no longer applies.
            self->timer_.cancel();
            if (error) return self->Close();
            self->buffer_.insert(self->buffer_.end(), self->chunk_.begin(), self->chunk_.begin() + n);
            self->Process();
        });
    }

    void Process() {
        while (!closed_) {
            // Loops so that several requests arriving in one read are answered in turn, each after
            // the previous reply is written.
            const zor::FrameCheck check =
                zor::CheckRequestFrame(buffer_.data(), buffer_.size(), core_.options.maxRequestLength);
            // Stricter than the gateway: a client's header-only request is a fault worth seeing.
            if (check.state == zor::FrameState::HeaderOnly || check.state == zor::FrameState::TooLong) return Close();
            if (check.state == zor::FrameState::NeedMore) return Read();
            // The frame check has already passed, so the header is taken as decodable.
            const zor::PacketHeader header = *zor::DecodeHeader(buffer_.data(), buffer_.size());
            const std::uint8_t* payload = buffer_.data() + zor::kHeaderSize;
            const std::size_t size = check.totalLength - zor::kHeaderSize;
            // Recorded before the reply is built, so a test waiting for a command sees it even
            // when the reply is faulted or never sent.
            server_.Record(id_, header, payload, size);
            std::chrono::milliseconds delay{0};
            const auto fault = core_.scenario.Change([&](ScenarioState& s) {
                delay = s.replyDelay;
                // The rate is fixed per request. A spared login goes out whole while later replies
                // trickle.
                trickleRate_ = s.trickleSparesLogin && header.command == zor::command::kLogin ? 0 : s.trickleBytesPerSecond;
                // While silent, no fault-switch use is taken, so the switch counts survive for
                // later.
                return s.silent ? std::optional<Fault>(Fault::Silence) : s.TakeFault(header.command);
            });
            WritePlan plan;
            try {
                // If building the reply throws, the connection is closed rather than
                // half-answered.
                plan = PlanReply(core_.handler.Handle(session_, header, payload, size), fault);
            } catch (const std::exception&) {
                return Close();
            }
            // The request leaves the buffer only once its reply is planned.
            buffer_.erase(buffer_.begin(), buffer_.begin() + check.totalLength);
            writingCommand_ = header.command;
            if (plan.send && delay.count() > 0) return WriteAfter(delay, std::move(plan));
            if (plan.send) return Write(std::move(plan));
            // A plan that neither sends nor closes, as for Silence, lets the loop go on to the
            // next buffered request.
            if (plan.closeAfter) return Close();
        }
    }

    void Write(WritePlan plan) {
        pending_ = std::move(plan);
        // Trickling replaces the single gathered write below.
        if (trickleRate_ > 0) return StartTrickle();
        CloseAfter(core_.options.writeTimeout);
        // The head and body go out in one gathered write.
        const std::array<asio::const_buffer, 2> blocks = {asio::buffer(pending_.head), asio::buffer(pending_.body)};
        auto self = shared_from_this();
        asio::async_write(socket_, blocks, [self](const boost::system::error_code& error, std::size_t) {
            self->timer_.cancel();
            if (error) return self->Close();
            self->Written();
        });
    }

    void Written() {
        // A stall comes after the whole planned reply is out. From then on nothing is read or
        // written, and onStall gets the command of that reply.
        if (pending_.closeAfter) return Close();
        if (pending_.stallAfter) {
            if (core_.options.onStall) core_.options.onStall(writingCommand_);
            return;
        }
        // Cleared before reading on, so a stale plan is never written twice.
        pending_ = WritePlan{};
        Process();
    }

    // Byte k of the reply is due k / rate seconds after the first; each write carries what is
    // due by then, one byte at the rates a trickling server sends at.
    void StartTrickle() {
        boost::system::error_code ignored;
        // Turns off Nagle's algorithm, so each small write leaves as its own segment instead of
        // being held back.
        socket_.set_option(tcp::no_delay(true), ignored);  // each byte its own segment
        // Body bytes are appended to the head so that the trickle counts through one vector.
        pending_.head.insert(pending_.head.end(), pending_.body.begin(), pending_.body.end());
        pending_.body.clear();
        trickleSent_ = 0;
        trickleStart_ = std::chrono::steady_clock::now();
        TrickleNext();
    }

    std::chrono::steady_clock::time_point TrickleDue(std::size_t byte) const {
        // At 4 bytes a second, byte 6 is due 1.5 s after the first.
        const std::chrono::duration<double> after(static_cast<double>(byte) / static_cast<double>(trickleRate_));
        return trickleStart_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(after);
    }

    void TrickleNext() {
        const std::vector<std::uint8_t>& bytes = pending_.head;
        if (trickleSent_ >= bytes.size()) return Written();
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - trickleStart_).count();
        // Bytes due so far: floor(elapsed × rate) + 1, so byte 0 goes at once. At rate 10, after
        // 0.35 s four bytes are due.
        const double due = std::floor(elapsed * static_cast<double>(trickleRate_)) + 1;
        const std::size_t until = due >= static_cast<double>(bytes.size()) ? bytes.size() : static_cast<std::size_t>(due);
        auto self = shared_from_this();
        // Nothing new is due yet, so the timer waits until the next unsent byte is due.
        if (until <= trickleSent_) {
            timer_.expires_at(TrickleDue(trickleSent_));
            timer_.async_wait([self](const boost::system::error_code& error) {
                // Checks closed_ because a wait that finished just before Close cancelled the
                // timer still runs its handler.
                if (error || self->closed_) return;
                self->TrickleNext();
            });
            return;
        }
        CloseAfter(core_.options.writeTimeout);
        // At high rates one write carries every byte that is due, so the trickle never falls
        // behind its schedule.
        asio::async_write(socket_, asio::buffer(bytes.data() + trickleSent_, until - trickleSent_),
                          [self](const boost::system::error_code& error, std::size_t n) {
                              self->timer_.cancel();
                              if (error) return self->Close();
                              self->trickleSent_ += n;
                              self->TrickleNext();
                          });
    }

    // Nothing is read meanwhile: the next request waits its turn, as on a slow server.
    void WriteAfter(std::chrono::milliseconds delay, WritePlan plan) {
        // The plan waits in pending_ and is moved back out into Write when the delay ends.
        pending_ = std::move(plan);
        timer_.expires_after(delay);
        auto self = shared_from_this();
        timer_.async_wait([self](const boost::system::error_code& error) {
            if (error || self->closed_) return;
            self->Write(std::move(self->pending_));
        });
    }

    // Bounds the wait of the one operation in progress: a read in mid-request or a write.
    void CloseAfter(std::chrono::milliseconds timeout) {
        // Weak, so a pending time-out never keeps a closed connection alive. Setting the shared
        // timer again cancels any earlier wait, whose handler then sees operation_aborted and
        // returns.
        std::weak_ptr<ServerConnection> weak = shared_from_this();
        timer_.expires_after(timeout);
        timer_.async_wait([weak](const boost::system::error_code& error) {
            if (error) return;
            if (auto self = weak.lock()) self->Close();
        });
    }

    tcp::socket socket_;
    asio::steady_timer timer_;
    int id_;
    TestVideoServer& server_;
    TestVideoServer::Core& core_;
    std::vector<std::uint8_t> buffer_;
    std::array<std::uint8_t, 65536> chunk_{};
    Session session_;
    WritePlan pending_;
    std::uint16_t writingCommand_ = 0;  // the command of the reply being written
    long trickleRate_ = 0;              // bytes a second of the reply being written; 0: at once
    std::size_t trickleSent_ = 0;
    std::chrono::steady_clock::time_point trickleStart_;
    bool closed_ = false;
};

namespace {

// Listens on loopback only. reuse_address lets a refused port be opened again straight away. On
// any failure the acceptor is closed, so is_open() reports false afterwards.
bool OpenAcceptor(tcp::acceptor& acceptor, std::uint16_t port) {
    boost::system::error_code error;
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    acceptor.open(endpoint.protocol(), error);
    if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        boost::system::error_code ignored;
        acceptor.close(ignored);
        return false;
    }
    return true;
}

}  // namespace

TestVideoServer::TestVideoServer(ServerOptions options) : core_(std::make_unique<Core>(std::move(options))) {}

TestVideoServer::~TestVideoServer() { Stop(); }

bool TestVideoServer::Start() {
    // A second call only reports whether the first one started the thread; a failed open is not
    // retried.
    if (core_->started) return core_->thread.joinable();
    core_->started = true;
    if (!OpenAcceptor(core_->acceptor, core_->options.port)) return false;
    // Port 0 asks the system for a free port, and the one it chose is read back here.
    core_->port = core_->acceptor.local_endpoint().port();
    Accept();
    // io.run() returns only after Stop releases the work guard. A handler that throws makes run()
    // exit, and the loop simply runs it again.
    core_->thread = std::thread([this] {
        for (;;) {
            try {
                core_->io.run();
                return;
            } catch (...) {
                // A handler that throws ends only its own work; the server keeps serving.
            }
        }
    });
    return true;
}

void TestVideoServer::Accept() {
    Core& core = *core_;
    core.acceptor.async_accept([this, &core](const boost::system::error_code& error, tcp::socket socket) {
        // A closed or cancelled acceptor ends this accept chain; SetRefuseConnections starts a new
        // one when it reopens.
        if (error == asio::error::operation_aborted || !core.acceptor.is_open()) return;
        if (error) {
            // Any other accept error is retried after 10 ms rather than ending the chain.
            core.acceptRetry.expires_after(kAcceptRetry);
            core.acceptRetry.async_wait([this](const boost::system::error_code& e) {
                if (!e && core_->acceptor.is_open()) Accept();
            });
            return;
        }
        // Ids start at 1 and also count connections that are dropped at once.
        const int id = ++core.accepted;
        // With dropNew set, the connection is accepted and closed immediately, so the client sees
        // it open and then end.
        if (core.dropNew) {
            boost::system::error_code ignored;
            socket.close(ignored);
        } else {
            auto connection = std::make_shared<ServerConnection>(std::move(socket), id, *this);
            core.connections[id] = connection;
            connection->Start();
        }
        Accept();
    });
}

bool TestVideoServer::RunOnIoThread(const std::function<bool()>& work) {
    // Without a running thread the work runs on the caller's thread.
    if (!core_->thread.joinable()) return work();
    auto promise = std::make_shared<std::promise<bool>>();
    std::future<bool> done = promise->get_future();
    asio::post(core_->io, [work, promise] { promise->set_value(work()); });
    // False on time-out or when the work fails. The shared promise lets work that completes after
    // a time-out still set its value.
    return done.wait_for(kControlTimeout) == std::future_status::ready && done.get();
}

void TestVideoServer::CloseConnections() {
    // Copied because each Close erases its own entry from the map.
    const auto connections = core_->connections;
    for (const auto& entry : connections)
        if (auto connection = entry.second.lock()) connection->Close();
}

void TestVideoServer::Stop() {
    // Does nothing before a successful Start or after an earlier Stop, since the joined thread is
    // no longer joinable.
    if (!core_->thread.joinable()) return;
    asio::post(core_->io, [this] {
        boost::system::error_code ignored;
        core_->acceptor.close(ignored);
        core_->acceptRetry.cancel();
        CloseConnections();
        // With the guard gone, run() returns once the closed connections' handlers have drained,
        // and the join below ends.
        core_->keepRunning.reset();
    });
    core_->thread.join();
}

std::uint16_t TestVideoServer::Port() const { return core_->port; }

Scenario& TestVideoServer::GetScenario() { return core_->scenario; }

bool TestVideoServer::SetRefuseConnections(bool refuse) {
    return RunOnIoThread([this, refuse] {
        Core& core = *core_;
        // Refusing only closes the acceptor; connections already open keep being served.
        if (refuse) {
            boost::system::error_code ignored;
            core.acceptor.close(ignored);
            return true;
        }
        if (core.acceptor.is_open()) return true;
        // Reopens on the port first bound, so clients reconnect to the same address.
        if (!OpenAcceptor(core.acceptor, core.port)) return false;
        Accept();
        return true;
    });
}

// Checked at each accept, so it applies from the next connection on.
void TestVideoServer::SetDropNewConnections(bool drop) { core_->dropNew = drop; }

bool TestVideoServer::DropConnections() {
    return RunOnIoThread([this] {
        CloseConnections();
        return true;
    });
}

int TestVideoServer::AcceptedConnections() const { return core_->accepted; }

void TestVideoServer::Record(int connection, const zor::PacketHeader& header, const std::uint8_t* payload,
                             std::size_t size) {
    std::lock_guard<std::mutex> lock(requestsMutex_);
    // Drops the oldest entry, keeping at most kMaxRecorded.
    if (requests_.size() >= kMaxRecorded) requests_.erase(requests_.begin());
    requests_.push_back(RecordedRequest{connection, header, std::vector<std::uint8_t>(payload, payload + size)});
    // Wakes the waiters in WaitForRequests so they can check their condition again.
    requestsChanged_.notify_all();
}

std::vector<RecordedRequest> TestVideoServer::Requests() const {
    std::lock_guard<std::mutex> lock(requestsMutex_);
    return requests_;
}

void TestVideoServer::ClearRequests() {
    std::lock_guard<std::mutex> lock(requestsMutex_);
    requests_.clear();
}

bool TestVideoServer::WaitForRequests(const std::function<bool(const std::vector<RecordedRequest>&)>& done,
                                      std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(requestsMutex_);
    // The condition is checked under the lock at once and again after each recorded request;
    // clearing the list wakes no one.
    return requestsChanged_.wait_for(lock, timeout, [&] { return done(requests_); });
}

bool TestVideoServer::WaitForCommand(std::uint16_t command, std::size_t count, std::chrono::milliseconds timeout) const {
    return WaitForRequests(
        [command, count](const std::vector<RecordedRequest>& requests) {
            std::size_t seen = 0;
            // Counts matching requests from every connection still in the record.
            for (const auto& r : requests) seen += r.header.command == command ? 1 : 0;
            return seen >= count;
        },
        timeout);
}

}  // namespace testserver
