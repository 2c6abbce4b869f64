/*
 * Helpers that send raw HTTP requests to the web API over a loopback connection and take its
 * answers apart, plus the fixture that builds the web client. SetUp wires the client to the
 * harness, the recording helper, the shared frame store, a fake runner over the shared script, the
 * manual clock and the scripted random source, then starts the harness. TearDown stops the harness
 * before it destroys the client. Login and Ask go through ReadReply. PutJpeg fills the frame store
 * the thumbnail routes read from.
 */
#include "tests/clients/web/WebApiFixture.h"

#include <turbojpeg.h>

#include <cstdlib>

#include "tests/support/JpegPictures.h"
#include "serverlink/decode/ZorFrame.h"

namespace webtest {

// Reads the head one byte at a time, so it never takes bytes of a later answer on the same
// connection. If Read returns nothing first, the partial head is returned as it is.
std::string ReadReply(testsupport::LoopbackClient& client) {
    std::string reply;
    while (reply.find("\r\n\r\n") == std::string::npos) {
        const std::string byte = client.Read(1);
        if (byte.empty()) return reply;
        reply += byte;
    }
    const std::size_t at = reply.find("\r\nContent-Length: ");
    if (at != std::string::npos) {
        // 18 is the length of "\r\nContent-Length: ". strtoul stops at the "\r" after the digits.
        // Only this exact, case-sensitive spelling is found; without it no body is read.
        const std::size_t length = std::strtoul(reply.c_str() + at + 18, nullptr, 10);
        reply += client.Read(length);
    }
    return reply;
}

int StatusOf(const std::string& reply) {
    // For "HTTP/1.1 404 Not Found", atoi reads from offset 9 and stops at the space, giving 404.
    if (reply.compare(0, 9, "HTTP/1.1 ") != 0) return 0;
    return std::atoi(reply.c_str() + 9);
}

std::string BodyOf(const std::string& reply) {
    const std::size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

std::string MaskDate(const std::string& reply) {
    const std::size_t at = reply.find("\r\nDate: ");
    if (at == std::string::npos) return reply;
    const std::size_t end = reply.find("\r\n", at + 2);
    // at + 8 keeps "\r\nDate: " itself, and the search from at + 2 finds the end of the Date line.
    // This relies on another line end following, which a complete head always has.
    return reply.substr(0, at + 8) + "*" + reply.substr(end);
}

std::string Get(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

std::pair<int, int> JpegSize(const std::string& jpeg) {
    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    // The const_cast only satisfies the non-const pointer parameter. The header call reads the
    // bytes and does not write them.
    auto* bytes = reinterpret_cast<unsigned char*>(const_cast<char*>(jpeg.data()));
    const bool ok = tjDecompressHeader3(handle, bytes, jpeg.size(), &width, &height, &subsampling, &colourspace) == 0;
    tjDestroy(handle);
    return ok ? std::make_pair(width, height) : std::make_pair(0, 0);
}

void WebApiTest::SetUp() {
    helper.AddUser({"abc     ", true, {}});
    // Server cameras 11, 12 and 13 appear to web clients as 1, 2 and 7, so a frame put for camera
    // 11 is asked for as camera "1".
    helper.SetRenumbering({{11, 1}, {12, 2}, {13, 7}});
    web = std::make_unique<zor_stuff::ProxyWebClient>(
        &harness, &helper, frames, std::make_unique<FakeStreamRunner>(runner), clock,
        [this] { return random.Next(); });
    harness.Start(nullptr, web.get());
}

void WebApiTest::TearDown() {
    // Connections call into the web API until the pool is gone.
    harness.Stop();
    web.reset();
}

std::string WebApiTest::Login(testsupport::LoopbackClient& client, const std::string& password) {
    const std::string reply = Ask(client, Get("/api/v1/session?password=" + password));
    const std::string body = BodyOf(reply);
    const std::size_t at = body.find("\"id\":\"");
    if (StatusOf(reply) != 200 || at == std::string::npos) return std::string();
    // at + 6 skips the six characters of "\"id\":\"", and the id runs up to the next quote.
    return body.substr(at + 6, body.find('"', at + 6) - at - 6);
}

std::string WebApiTest::Ask(testsupport::LoopbackClient& client, const std::string& request) {
    // EXPECT rather than ASSERT, so a failed send is recorded and the read still runs and returns
    // what little came.
    EXPECT_TRUE(client.Send(request));
    return ReadReply(client);
}

void WebApiTest::PutJpeg(int serverCamera, int width, int height) {
    TZorFrame frame;
    frame.camera = serverCamera;
    frame.time = 46000.5;
    frame.width = width;
    frame.height = height;
    frame.colour = TJSAMP_420;
    frame.format = kFormatJpeg;
    frame.data = testsupport::MakeJpeg(width, height, TJSAMP_420);
    // Frames are stored under the server camera number, not the renumbered one.
    frames->Put(frame, {IsFrameOfCamera, serverCamera});
}

}  // namespace webtest
