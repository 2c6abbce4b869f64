#pragma once
// What the client listener binds to and the limits it keeps per connection. Tests use small
// limits; the defaults are the running program's.
#include <chrono>
#include <cstddef>
#include <string>

namespace QEL {

struct ListenerOptions {
    std::string bindAddress = "0.0.0.0";
    // A text head must end ("\r\n\r\n") within this many bytes, else the connection closes.
    std::size_t maxTextHead = 16 * 1024;
    // The longest body a text head may announce.
    std::size_t maxTextBody = 64 * 1024;
    // How long a new connection may stay silent before its first four bytes, and how long a
    // request, text or binary, may take from its first byte to the end of its body: a peer
    // that begins a request and never ends it would otherwise hold its descriptor for ever.
    std::chrono::milliseconds firstBytesTimeout{60'000};
    // Write queue: a message is always taken while less than queueFreePass bytes wait behind
    // the write in progress, so a reply's body follows its header however large it is;
    // otherwise the waiting bytes and the new message may reach queueLimit. Past that the
    // client has stopped reading and is cut off. Written buffers are kept for reuse up to
    // queueFreePass bytes, so that a backlog's buffers do not stay for the connection's life.
    std::size_t queueFreePass = 64 * 1024;
    std::size_t queueLimit = 32 * 1024 * 1024;
    // While more than this many reply bytes wait on a connection, no further request of it is
    // read or served from what was read ahead: a client that pipelines requests and does not
    // read their replies costs at most this (and one request's replies) of memory, and its
    // requests are answered in order once it reads. The system's socket buffer (several MB
    // once a fast reader has grown it) already keeps a reader's line busy, so more than this
    // would buy no speed. Replies nobody asked for (a live stream's data) are bounded by
    // queueLimit alone.
    std::size_t readPauseBytes = 2 * 1024 * 1024;
    // A connection whose replies wait unsent while its client takes none of the bytes already
    // sent to it for this long is closed, as a web server's send time-out does: a client that
    // stops reading would otherwise hold its waiting replies (up to readPauseBytes, a live
    // stream's up to queueLimit) and its descriptor for ever. Every byte the client takes
    // counts, so one that reads slowly but steadily is never cut off.
    std::chrono::milliseconds sendStallTimeout{60'000};
    // After an accept error (descriptors short): the wait before that port accepts again.
    std::chrono::milliseconds acceptRetry{100};
    // Descriptors that accepted connections leave free under the soft limit for all else the
    // program opens (the toolkit's pipes, which it cannot do without, stream children, files):
    // one peer's flood of connections must not end the program. A connection that would take
    // one of them is closed at once; connections are taken again as soon as there is room.
    long descriptorReserve = 64;
};

}  // namespace QEL
