/*
 * Serves the configured feeds and streams over HTTP on one Asio io_context. Each accepted socket
 * becomes a Connection that reads a request head, then acts as a player (GET of a stream name) or
 * a feeder (POST to a feed name). A feeder passes its body through the chunked decoder or a length
 * count and then the container splitter into a FeedStore, waking every player of that feed after
 * each read. A player writes its response head, then the store's container header, then units from
 * its cursor, one write at a time.
 */
#include "tools/ffmpegfolder/FfserverStandIn.h"

#include "tools/ffmpegfolder/ChunkedBody.h"
#include "tools/ffmpegfolder/ContainerSplitter.h"
#include "tools/ffmpegfolder/FeedStore.h"
#include "tools/ffmpegfolder/RequestHead.h"

#include <boost/asio/write.hpp>

#include <chrono>

namespace ffserver {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

namespace {

Bytes MakeBytes(const std::string& text) { return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()); }

const char* const kNotFound = "HTTP/1.0 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n\r\nNot Found";
const char* const kBusy = "HTTP/1.0 503 Server Busy\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n\r\nServer Busy";
const char* const kFeedTaken = "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n";

}  // namespace

// Outside the unnamed namespace: the stand-in's state, declared in the header, holds them.
class Connection;

// One per configured feed. players holds owning references, so a listed player stays alive. feeder
// is weak, so the Feed does not keep its feeder alive.
struct Feed {
    FeedConfig config;
    Container format = Container::Webm;
    std::shared_ptr<FeedStore> current;  // null until a POST starts it, and after it ends
    std::weak_ptr<Connection> feeder;
    std::vector<std::shared_ptr<Connection>> players;
};

struct FfserverStandIn::State {
    State(asio::io_context& io, FfserverConfig c, Clock k) : acceptor(io), config(std::move(c)), clock(std::move(k)) {
        for (const auto& feedConfig : config.feeds) {
            auto feed = std::make_shared<Feed>();
            feed->config = feedConfig;
            for (const auto& stream : config.streams) {
                // The first stream naming this feed sets the format its splitter reads. If no
                // stream names it, Webm stays.
                if (stream.feed == feedConfig.name) {
                    feed->format = stream.format;
                    break;
                }
            }
            feeds.push_back(feed);
        }
    }
    // Counted across all feeds, since MaxClients limits the players of the whole server.
    int PlayerCount() const {
        std::size_t count = 0;
        for (const auto& feed : feeds) count += feed->players.size();
        return static_cast<int>(count);
    }
    std::shared_ptr<Feed> FindFeed(const std::string& name) const {
        for (const auto& feed : feeds) {
            if (feed->config.name == name) return feed;
        }
        return nullptr;
    }

    tcp::acceptor acceptor;
    FfserverConfig config;
    Clock clock;
    std::vector<std::shared_ptr<Feed>> feeds;
    bool stopped = false;
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, std::shared_ptr<FfserverStandIn::State> state)
        : socket_(std::move(socket)), state_(std::move(state)) {}

    void Start() { ReadHead(); }

    // A player: where its feed's data stands has changed.
    void Pump();
    void AttachTo(const std::shared_ptr<FeedStore>& store) {
        store_ = store;
        // Preroll seconds become milliseconds for the cursor; for example, 2.5 s gives 2500.
        cursor_ = store->StartCursor(state_->clock(), static_cast<std::int64_t>(stream_.prerollSeconds * 1000),
                                     stream_.startSendOnKey);
    }
    // A player waits until a store exists to read from.
    bool Waiting() const { return !store_; }
    void Close();

private:
    void ReadHead();
    void OnHead();
    void StartPlayer(const StreamConfig& stream, const std::shared_ptr<Feed>& feed);
    void StartFeeder(const std::shared_ptr<Feed>& feed);
    void ReadBody();
    void TakeBody(const std::uint8_t* data, std::size_t size);
    void EndFeed();
    void WatchPlayer();
    void Reply(const char* text);

    tcp::socket socket_;
    std::shared_ptr<FfserverStandIn::State> state_;
    // This read buffer is reused for the request head, the body and a player's watch reads.
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(64 * 1024);
    std::string head_;
    bool closed_ = false;

    // Player.
    StreamConfig stream_;
    std::shared_ptr<Feed> feed_;
    std::shared_ptr<FeedStore> store_;
    FeedCursor cursor_;
    // headSent_ marks the HTTP response head and headerSent_ the container header. writing_ keeps
    // at most one async_write in flight.
    bool headSent_ = false, headerSent_ = false, writing_ = false;

    // Feeder.
    std::unique_ptr<ContainerSplitter> splitter_;
    std::shared_ptr<FeedStore> feeding_;
    std::unique_ptr<ChunkedBody> chunked_;
    // When chunked_ is unset and bodyLeft_ is empty, the body runs until the connection ends.
    std::optional<std::uint64_t> bodyLeft_;
    std::vector<std::uint8_t> body_;
};

namespace {

void NotifyPlayers(Feed& feed, const std::shared_ptr<FeedStore>& store) {
    // Pumping may close a player, which leaves the list: walk a copy.
    const auto players = feed.players;
    for (const auto& player : players) {
        if (player->Waiting()) player->AttachTo(store);
        player->Pump();
    }
}

}  // namespace

void Connection::ReadHead() {
    auto self = shared_from_this();
    // Reads append to head_ until the blank line appears. Bytes after it, the start of a POST
    // body, are left for OnHead.
    socket_.async_read_some(asio::buffer(buffer_), [self](const boost::system::error_code& error, std::size_t count) {
        if (error || self->closed_) {
            self->Close();
            return;
        }
        self->head_.append(reinterpret_cast<const char*>(self->buffer_.data()), count);
        if (self->head_.find("\r\n\r\n") != std::string::npos) {
            self->OnHead();
        } else if (self->head_.size() > kMaxRequestHead) {
            self->Close();
        } else {
            self->ReadHead();
        }
    });
}

void Connection::OnHead() {
    const std::size_t end = head_.find("\r\n\r\n");
    const std::string rest = head_.substr(end + 4);
    const auto request = ParseRequestHead(head_.substr(0, end));
    if (!request) {
        Reply(kNotFound);
        return;
    }
    // The path's first character is dropped before names are matched; for example, /feed1.ffm
    // matches feed1.ffm.
    const std::string name = request->path.substr(1);
    if (request->method == "GET") {
        for (const auto& stream : state_->config.streams) {
            if (stream.name == name) {
                StartPlayer(stream, state_->FindFeed(stream.feed));
                return;
            }
        }
    } else if (request->method == "POST") {
        if (auto feed = state_->FindFeed(name)) {
            if (request->chunked) {
                // A chunked body takes precedence over any Content-Length.
                chunked_ = std::make_unique<ChunkedBody>();
            } else {
                bodyLeft_ = request->contentLength;
            }
            StartFeeder(feed);
            // Body bytes that arrived with the head are taken before any further read.
            TakeBody(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size());
            // TakeBody may already have closed the connection or finished the feed, and then
            // nothing more is read.
            if (!closed_ && feeding_) ReadBody();
            return;
        }
    }
    Reply(kNotFound);
}

void Connection::Reply(const char* text) {
    auto self = shared_from_this();
    const Bytes bytes = MakeBytes(text);
    // bytes is captured so the buffer lives until the write ends. The connection closes whether or
    // not the write succeeded.
    asio::async_write(socket_, asio::buffer(*bytes),
                      [self, bytes](const boost::system::error_code&, std::size_t) { self->Close(); });
}

void Connection::StartPlayer(const StreamConfig& stream, const std::shared_ptr<Feed>& feed) {
    // Players of all feeds together are counted against MaxClients, and a request over the limit
    // gets 503.
    if (state_->PlayerCount() >= state_->config.maxClients) {
        Reply(kBusy);
        return;
    }
    stream_ = stream;
    feed_ = feed;
    feed_->players.push_back(shared_from_this());
    // With no running feed the player stays waiting, but Pump still sends its response head.
    if (feed_->current) AttachTo(feed_->current);
    WatchPlayer();
    Pump();
}

void Connection::WatchPlayer() {
    // A player sends nothing more; a read ends when it goes away.
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(buffer_), [self](const boost::system::error_code& error, std::size_t) {
        if (error || self->closed_) {
            self->Close();
        } else {
            self->WatchPlayer();
        }
    });
}

void Connection::Pump() {
    // The write's completion handler calls Pump again, so returning here loses nothing.
    if (writing_ || closed_) return;
    Bytes next;
    if (!headSent_) {
        headSent_ = true;
        next = MakeBytes(std::string("HTTP/1.0 200 OK\r\nContent-Type: ") + ContentType(stream_.format) +
                         "\r\nCache-Control: no-cache\r\nAccess-Control-Allow-Origin: *\r\n\r\n");
    } else if (!store_) {
        return;
    } else if (!headerSent_ && store_->HasHeader()) {
        headerSent_ = true;
        next = store_->Header();
    } else if (headerSent_) {
        if (const StoredUnit* unit = store_->NextFor(cursor_)) next = unit->bytes;
    }
    // store_ is set here, since the first branch always yields bytes and the second returned
    // without a store.
    if (!next) {
        // A feed's end closes its players once they have had all of its data.
        if (store_->Ended()) Close();
        return;
    }
    writing_ = true;
    auto self = shared_from_this();
    // next is captured to keep the buffer alive until it is written.
    asio::async_write(socket_, asio::buffer(*next), [self, next](const boost::system::error_code& error, std::size_t) {
        self->writing_ = false;
        if (error) {
            self->Close();
        } else {
            self->Pump();
        }
    });
}

void Connection::StartFeeder(const std::shared_ptr<Feed>& feed) {
    // A new feed replaces one still running: its players finish the old data.
    if (auto previous = feed->feeder.lock()) previous->EndFeed();
    feed_ = feed;
    // Each POST gets a fresh store, sized by the feed's FileMaxSize and with no header yet.
    feeding_ = std::make_shared<FeedStore>(feed->config.maxBytes);
    splitter_ = MakeSplitter(feed->format);
    feed->current = feeding_;
    feed->feeder = shared_from_this();
    // Waiting players attach to the new store now, and players already attached are only pumped.
    NotifyPlayers(*feed, feeding_);
}

void Connection::ReadBody() {
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(buffer_), [self](const boost::system::error_code& error, std::size_t count) {
        // After Close, a read that completes does nothing further.
        if (self->closed_) return;
        if (error) {
            // A body without a length ends with the connection.
            self->EndFeed();
            self->Close();
            return;
        }
        self->TakeBody(self->buffer_.data(), count);
        // Reading stops once feeding_ has been cleared at the body's end.
        if (!self->closed_ && self->feeding_) self->ReadBody();
    });
}

void Connection::TakeBody(const std::uint8_t* data, std::size_t size) {
    if (!feeding_) return;
    bool done = false;
    const std::uint8_t* bytes = data;
    std::size_t count = size;
    if (chunked_) {
        // body_ holds only the data bytes decoded from this read.
        body_.clear();
        const ChunkedBody::State state = chunked_->Feed(data, size, &body_);
        if (state == ChunkedBody::State::Bad) {
            EndFeed();
            Close();
            return;
        }
        done = state == ChunkedBody::State::Done;
        bytes = body_.data();
        count = body_.size();
    } else if (bodyLeft_) {
        // Bytes past Content-Length are ignored. For example, with 100 left and 150 read, 100 are
        // fed and the body is done.
        count = static_cast<std::size_t>(std::min<std::uint64_t>(*bodyLeft_, size));
        *bodyLeft_ -= count;
        done = *bodyLeft_ == 0;
    }
    if (!splitter_->Feed(bytes, count)) {
        // Bytes that do not parse end this feed; the other feeds go on.
        EndFeed();
        Close();
        return;
    }
    // The header is copied into the store once, at the first read where the splitter reports it
    // complete.
    if (!feeding_->HasHeader() && splitter_->HeaderComplete()) feeding_->SetHeader(splitter_->Header());
    const std::int64_t now = state_->clock();
    // All units taken from this read share one arrival time.
    for (auto& unit : splitter_->TakeUnits()) feeding_->Add(std::move(unit), now);
    NotifyPlayers(*feed_, feeding_);
    if (done) {
        EndFeed();
        // A finished body is answered with 200, then the connection closes. Its players keep the
        // ended store.
        Reply(kFeedTaken);
    }
}

void Connection::EndFeed() {
    if (!feeding_) return;
    // feeding_ is cleared first, so a nested call such as one through Close finds nothing to end.
    auto store = std::move(feeding_);
    feeding_.reset();
    store->End();
    // The feed is unhooked only if it still points at this store; a replacing POST has already set
    // its own.
    if (feed_->current == store) feed_->current.reset();
    NotifyPlayers(*feed_, store);
}

void Connection::Close() {
    if (closed_) return;
    closed_ = true;
    // A feeder that closes mid-body ends its store, so its players can finish.
    if (feeding_) EndFeed();
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    if (feed_) {
        auto& players = feed_->players;
        // Erasing from players drops the list's owning reference, and self keeps the object alive
        // until this returns.
        const auto self = shared_from_this();
        for (auto it = players.begin(); it != players.end(); ++it) {
            if (*it == self) {
                players.erase(it);
                break;
            }
        }
    }
}

namespace {

void Accept(const std::shared_ptr<FfserverStandIn::State>& state) {
    state->acceptor.async_accept([state](const boost::system::error_code& error, tcp::socket socket) {
        // An aborted accept or a stopped server ends the loop. Any other error only loses that one
        // socket.
        if (error == asio::error::operation_aborted || state->stopped) return;
        if (!error) std::make_shared<Connection>(std::move(socket), state)->Start();
        Accept(state);
    });
}

}  // namespace

FfserverStandIn::FfserverStandIn(asio::io_context& io, FfserverConfig config, Clock clock)
    : state_(std::make_shared<State>(io, std::move(config), std::move(clock))) {}

FfserverStandIn::~FfserverStandIn() {
    // stopped is set before the acceptor closes, so a pending accept handler does not start
    // another accept.
    state_->stopped = true;
    boost::system::error_code ignored;
    state_->acceptor.close(ignored);
    for (const auto& feed : state_->feeds) {
        // A copy is walked because Close erases each player from the list.
        const auto players = feed->players;
        for (const auto& player : players) player->Close();
        if (auto feeder = feed->feeder.lock()) feeder->Close();
    }
}

bool FfserverStandIn::Start() {
    boost::system::error_code error;
    const auto address = asio::ip::make_address(state_->config.bindAddress, error);
    if (error) return false;
    const tcp::endpoint endpoint(address, state_->config.port);
    state_->acceptor.open(endpoint.protocol(), error);
    // reuse_address is set before bind so the port can be bound again soon after an earlier run.
    if (!error) state_->acceptor.set_option(asio::socket_base::reuse_address(true), error);
    if (!error) state_->acceptor.bind(endpoint, error);
    if (!error) state_->acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) return false;
    Accept(state_);
    return true;
}

std::uint16_t FfserverStandIn::Port() const {
    boost::system::error_code error;
    const auto endpoint = state_->acceptor.local_endpoint(error);
    // 0 when the acceptor has no local endpoint, such as before Start succeeds.
    return error ? 0 : endpoint.port();
}

std::int64_t SteadyMilliseconds() {
    // The steady clock never jumps with wall-clock changes, so arrival times stay ordered.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace ffserver
