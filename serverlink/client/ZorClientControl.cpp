// Telemetry, control desks, points of interest, operators, actions, the fast digital camera
// and detector data.
#include "common/TimeHelpers.h"
#include "serverlink/client/ZorClientExchange.h"
#include "serverlink/client/ZorClientFunctions.h"

using namespace zorclient;

namespace {

constexpr std::size_t kTelemetryBlockBytes = 16;

// A camera's request whose reply is the bare header; `reply` gets the answer's +24 when given.
int CameraCommand(int camera, std::uint16_t command, std::int32_t at28, std::int32_t at32, int* reply = nullptr) {
    // The server is the first connected one whose camera range holds `camera`; the camera index
    // also goes into +12. No reply part is read, so only commands answered by a bare header may
    // use this helper.
    ClientState& client = Client();
    const HeldServer record = ServerOfCamera(client, camera);
    if (!record) return -1;
    zor::PacketHeader request = NewRequest(*record, command);
    request.at12 = camera;
    request.at28 = at28;
    request.at32 = at32;
    if (Exchange(*record, request) != Reply::Matching) return -1;
    // `reply` is written only on a matching reply and otherwise keeps its value.
    if (reply) *reply = record->replyHeader.at24;
    return 1;
}

}  // namespace

// Failure here gives 0, not -1. The result is the reply's +28 for a matching header and also for a
// foreign one, after which Exchange has already broken off the connection.
int ZorClient_ZorCamTele(int server, int camera, zor::TZorTeleFunction function, const unsigned char* parameters) {
    if (!parameters) return 0;
    ClientState& client = Client();
    const HeldServer record = ConnectedServer(client, server);
    if (!record) return 0;
    zor::PacketHeader request = NewRequest(*record, zor::command::kTelemetry);
    request.at12 = camera;
    request.at24 = static_cast<std::int32_t>(kTelemetryBlockBytes);
    request.at28 = function;
    // The 16 parameter bytes follow the header, so Exchange sets totalLength to the header size
    // plus 16.
    const Reply reply = Exchange(*record, request, {{parameters, kTelemetryBlockBytes}});
    return reply == Reply::Matching || reply == Reply::Foreign ? record->replyHeader.at28 : 0;
}

int ZorClient_ExtPultSwitchCam(int server, int camera) {
    ClientState& client = Client();
    const HeldServer record = ConnectedServer(client, server);
    if (!record) return -1;
    zor::PacketHeader request = NewRequest(*record, zor::command::kDeskSwitch);
    request.at12 = camera;
    request.at24 = 16;  // announced, yet no payload follows: receivers frame by the total length
    const Reply reply = Exchange(*record, request);
    return reply == Reply::Matching || reply == Reply::Foreign ? record->replyHeader.at28 : -1;
}

int ZorClient_SetPointOfInterest(int camera, int value1, int value2) {
    int answer = -1;
    // `answer` starts at -1 and is replaced by the reply's +24 only when CameraCommand returns 1;
    // a +24 of 7 gives 7.
    return CameraCommand(camera, zor::command::kPointOfInterest, value1, value2, &answer) == 1 ? answer : -1;
}

int ZorClient_SetOperator(int camera, int value1, int value2) {
    // The reply's +24 is not requested, so the result is only 1 or -1.
    return CameraCommand(camera, zor::command::kOperator, value1, value2);
}

// Both value fields are sent as 0; only the camera index distinguishes the request.
int ZorClient_SetFastDigitCam(int camera) { return CameraCommand(camera, zor::command::kFastDigitalCamera, 0, 0); }

int ZorClient_Action(int server, int action) {
    ClientState& client = Client();
    const HeldServer record = ConnectedServer(client, server);
    if (!record) return -1;
    zor::PacketHeader request = NewRequest(*record, zor::command::kAction);
    // The action goes in +24 and +12 stays zero, because this request names a server rather than a
    // camera.
    request.at24 = action;
    return Exchange(*record, request) == Reply::Matching ? 1 : -1;
}

int ZorClient_AvtoDetect(const char* data, int length, const int* words, int wordCount, int camera) {
    ClientState& client = Client();
    const HeldServer record = ServerOfCamera(client, camera);
    if (!record) return -1;
    // A null `data` sends no bytes whatever `length` says, and a negative `length` counts as 0.
    const std::size_t dataBytes = data ? SizeArgument(length) : 0;
    const std::size_t wordTotal = words ? SizeArgument(wordCount) : 0;
    // The server's scratch buffer is reused between calls, and it is only touched while the server
    // is held.
    std::vector<std::uint8_t>& packed = record->scratch;
    packed.resize(wordTotal * 4);
    // Each word becomes 4 little-endian bytes, so 3 words give 12 bytes.
    for (std::size_t k = 0; k < wordTotal; ++k) zor::WriteLE<std::int32_t>(packed.data() + 4 * k, words[k]);
    zor::PacketHeader request = NewRequest(*record, zor::command::kDetectorData);
    request.at12 = camera;
    request.at16 = NowAsOleDate();
    request.at24 = static_cast<std::int32_t>(dataBytes);
    // +24 counts data bytes but +28 counts words, not bytes. With length 10 and 3 words, the
    // payload is 10 + 12 = 22 bytes, data first.
    request.at28 = static_cast<std::int32_t>(wordTotal);
    return Exchange(*record, request, {{data, dataBytes}, {packed.data(), packed.size()}}) == Reply::Matching
               ? 1
               : -1;
}
