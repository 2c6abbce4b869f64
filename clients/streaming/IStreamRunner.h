#pragma once
// What the web API needs of the live-stream runner. The web API owns its runner and
// deletes it through this interface.
#include <string>

#include "clients/http/HttpRequest.h"

namespace ffmpeg {

class IStreamRunner {
public:
    virtual ~IStreamRunner() = default;

    // True when the runner has taken the request over and answers the connection itself;
    // false when it refuses, and the caller answers with an error. `what` is a format word
    // or a file name of an HLS stream.
    virtual bool Request(int clientId, const std::string& sessionId, unsigned serverCamera,
                         const std::string& what, const HttpRequest& request) = 0;
    // Takes the session off the first stream of that camera that has it as a client, with
    // the search and the removal under one hold of the stream-list lock; false when there
    // is no such stream.
    virtual bool RemoveClientOfCamera(unsigned serverCamera, const std::string& sessionId) = 0;
    // Takes the session off every stream that has it as a client (an expired session).
    virtual void RemoveClientEverywhere(const std::string& sessionId) = 0;
    // A client connection has closed: nothing is relayed to it any more, and its session
    // may come back on another connection.
    virtual void ConnectionClosed(int clientId) = 0;
};

}  // namespace ffmpeg
