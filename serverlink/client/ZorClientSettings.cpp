// Camera settings transactions, configurations, masks, programs, cruises, parameters,
// names and the schedule: opaque bytes moved between the caller and the server.
#include "serverlink/client/ZorClientExchange.h"
#include "serverlink/client/ZorClientFunctions.h"

using namespace zorclient;

namespace {

// A request to one server whose reply is the bare header; `answer` gets the reply header.
int Command(int server, const zor::PacketHeader& fields, std::initializer_list<Payload> payload = {},
            zor::PacketHeader* answer = nullptr) {
    // Builds the request from `fields`, adding the magic and the connection's protocol word; no
    // reply part is read, so this suits only commands whose reply is the bare header. Any reply
    // other than a matching one gives -1.
    const HeldServer record = ConnectedServer(Client(), server);
    if (!record) return -1;
    zor::PacketHeader request = fields;
    request.magic = zor::kPacketMagic;
    request.protocolWord = record->protocolWord;
    if (Exchange(*record, request, payload) != Reply::Matching) return -1;
    if (answer) *answer = record->replyHeader;
    return 1;
}

// Every header field not set here keeps the value PacketHeader gives it by default.
zor::PacketHeader Fields(std::uint16_t command, std::int32_t at12 = 0, std::int32_t at24 = 0, std::int32_t at28 = 0) {
    zor::PacketHeader fields;
    fields.command = command;
    fields.at12 = at12;
    fields.at24 = at24;
    fields.at28 = at28;
    return fields;
}

// A request whose reply carries one part of +24 bytes, kept up to `capacity`. Returns the
// bytes stored, or -1.
int ReadOne(const HeldServer& record, const zor::PacketHeader& fields, void* buffer, std::size_t capacity,
            std::initializer_list<Payload> payload = {}) {
    // A null record gives -1. A null buffer passes capacity 0, so the +24 part is still read
    // through and the stream stays in step, with nothing stored.
    if (!record) return -1;
    zor::PacketHeader request = fields;
    request.magic = zor::kPacketMagic;
    request.protocolWord = record->protocolWord;
    if (Exchange(*record, request, payload) != Reply::Matching) return -1;
    std::size_t stored = 0;
    if (!ReadPart(*record, record->replyHeader.at24, buffer, buffer ? capacity : 0, &stored)) return -1;
    return static_cast<int>(stored);
}

int ReadOneFromServer(int server, const zor::PacketHeader& fields, void* buffer, std::size_t capacity,
                      std::initializer_list<Payload> payload = {}) {
    return ReadOne(ConnectedServer(Client(), server), fields, buffer, capacity, payload);
}

// The int-pointer form: capacity in, length stored out; 1 or -1.
int ReadIntoLength(int stored, int* length) {
    // On success `*length` gets the byte count; on failure it keeps whatever the caller already
    // put there.
    if (stored < 0) return -1;
    *length = stored;
    return 1;
}

// A null pointer yields an empty payload whatever length is given, so the header's length fields
// also say 0 for it.
Payload Bytes(const void* data, int length) { return {data, data ? SizeArgument(length) : 0}; }

// The name length goes into +24 only when a name is given, so it always matches the size of the
// name payload from Bytes.
int NameLength(const char* name, int length) { return name ? static_cast<int>(SizeArgument(length)) : 0; }

// The name length goes in +24 and the name follows as payload; the reply's +24 part is read into
// `buffer`.
int ReadNamed(int server, std::uint16_t command, const char* name, int nameLength, void* buffer, int capacity) {
    return ReadOneFromServer(server, Fields(command, 0, NameLength(name, nameLength)), buffer, SizeArgument(capacity),
                             {Bytes(name, nameLength)});
}

// The name length goes in +24 and the data length in +28; the name is sent before the data, in
// that order.
int WriteNamed(int server, std::uint16_t command, const char* name, int nameLength, const void* data, int length) {
    const Payload bytes = Bytes(data, length);
    return Command(server, Fields(command, 0, NameLength(name, nameLength), static_cast<int>(bytes.size)),
                   {Bytes(name, nameLength), bytes});
}

}  // namespace

// Succeeds only when the reply's +24 field is positive; the same rule holds for EndCamSet.
int ZorClient_BeginCamSet(int server) {
    zor::PacketHeader answer;
    return Command(server, Fields(zor::command::kBeginCameraSettings), {}, &answer) == 1 && answer.at24 > 0 ? 1 : -1;
}

int ZorClient_EndCamSet(int server) {
    zor::PacketHeader answer;
    return Command(server, Fields(zor::command::kEndCameraSettings), {}, &answer) == 1 && answer.at24 > 0 ? 1 : -1;
}

int ZorClient_GetRunConfig(int server, char* text, int capacity) {
    ClientState& client = Client();
    const HeldServer record = ConnectedServer(client, server);
    if (!record) return -1;
    if (Exchange(*record, NewRequest(*record, zor::command::kRunningConfig)) != Reply::Matching) return -1;
    std::size_t stored = 0;
    // ReadTextPart takes the caller's int capacity directly and reports the stored length, which
    // is returned.
    if (!ReadTextPart(*record, record->replyHeader.at24, text, capacity, &stored)) return -1;
    return static_cast<int>(stored);
}

int ZorClient_ReadConfig(int server, const char* name, int nameLength, void* buffer, int capacity) {
    return ReadNamed(server, zor::command::kReadConfig, name, nameLength, buffer, capacity);
}

int ZorClient_ReadMask(int server, const char* name, int nameLength, void* buffer, int capacity) {
    return ReadNamed(server, zor::command::kReadMask, name, nameLength, buffer, capacity);
}

int ZorClient_WriteConfig(int server, const char* name, int nameLength, const void* data, int length) {
    return WriteNamed(server, zor::command::kWriteConfig, name, nameLength, data, length);
}

int ZorClient_WriteMask(int server, const char* name, int nameLength, const void* data, int length) {
    return WriteNamed(server, zor::command::kWriteMask, name, nameLength, data, length);
}

int ZorClient_WriteCamProgram(int server, const char* name, int nameLength, const void* data, int length) {
    return WriteNamed(server, zor::command::kWriteCameraProgram, name, nameLength, data, length);
}

int ZorClient_ReadCamProgram(int server, const char* name, int nameLength, void* buffer, int* length) {
    if (!length) return -1;
    // `*length` is capacity in and stored bytes out, and it is zeroed first so that every failure
    // leaves 0.
    const int capacity = *length;
    *length = 0;
    return ReadIntoLength(ReadNamed(server, zor::command::kReadCameraProgram, name, nameLength, buffer, capacity),
                          length);
}

int ZorClient_DeleteConfig(int server, const char* name, int nameLength) {
    return Command(server, Fields(zor::command::kDeleteConfig, 0, NameLength(name, nameLength)),
                   {Bytes(name, nameLength)});
}

int ZorClient_ReadCamCruise(int camera, void* buffer, int* length) {
    if (!length) return -1;
    const std::size_t capacity = SizeArgument(*length);
    *length = 0;
    // The server is chosen by camera, and the camera also goes in +12.
    return ReadIntoLength(ReadOne(ServerOfCamera(Client(), camera), Fields(zor::command::kReadCruise, camera), buffer,
                                  capacity),
                          length);
}

int ZorClient_WriteCamCruiseCurrent(int camera, int value) {
    ClientState& client = Client();
    const HeldServer record = ServerOfCamera(client, camera);
    if (!record) return -1;
    zor::PacketHeader request = NewRequest(*record, zor::command::kCurrentCruise);
    request.at12 = camera;
    // The server receives value + 1, so a value of 0 is sent as 1.
    request.at24 = value + 1;
    return Exchange(*record, request) == Reply::Matching ? 1 : -1;
}

int ZorClient_WriteCamParamToCurrentConfig(int server, int camera, const void* data, int length) {
    const Payload bytes = Bytes(data, length);
    // The camera goes in +12 and the byte count in +24.
    return Command(server, Fields(zor::command::kWriteCameraParams, camera, static_cast<int>(bytes.size)), {bytes});
}

int ZorClient_ReadCamCurrentParam(int server, int camera, void* buffer, int capacity) {
    // The capacity is also sent to the server in +24.
    return ReadOneFromServer(server, Fields(zor::command::kReadCameraParams, camera, capacity), buffer,
                             SizeArgument(capacity));
}

// A foreign reply, or one announcing no name, still returns 1 with `*length` left at 0; a null
// name reads the part with capacity 0.
int ZorClient_ReadCamName(int server, int camera, void* name, int* length) {
    if (!length) return -1;
    const std::size_t capacity = name ? SizeArgument(*length) : 0;
    *length = 0;
    ClientState& client = Client();
    const HeldServer record = ConnectedServer(client, server);
    if (!record) return -1;
    zor::PacketHeader request = NewRequest(*record, zor::command::kCameraName);
    request.at12 = camera;
    const Reply reply = Exchange(*record, request);
    if (reply == Reply::NotSent || reply == Reply::NoHeader) return -1;
    if (reply == Reply::Matching && record->replyHeader.at24 > 0) {
        std::size_t stored = 0;
        if (!ReadPart(*record, record->replyHeader.at24, name, capacity, &stored)) return -1;
        *length = static_cast<int>(stored);
    }
    return 1;
}

int ZorClient_ReadShedule(int server, void* binary1, int* length1, void* binary2, int* length2, void* binary3,
                          int* length3, char* text1, int capacity1, char* text2, int capacity2, char* text3,
                          int capacity3) {
    ClientState& client = Client();
    const HeldServer record = ConnectedServer(client, server);
    if (!record) return -1;
    // The reply announces six parts in a fixed order, three binary ones in +24, +28 and +32 and
    // three text ones in +36, +40 and +44, and each is read in turn so the stream stays in step.
    if (Exchange(*record, NewRequest(*record, zor::command::kReadSchedule)) != Reply::Matching) return -1;
    const zor::PacketHeader reply = record->replyHeader;
    struct Binary { void* buffer; int* length; std::int32_t announced; };
    for (Binary part : {Binary{binary1, length1, reply.at24}, Binary{binary2, length2, reply.at28},
                        Binary{binary3, length3, reply.at32}}) {
        // With a null buffer or length the capacity is 0 and the part is read with nothing stored.
        // A failure partway leaves the earlier lengths already set.
        const std::size_t capacity = part.buffer && part.length ? SizeArgument(*part.length) : 0;
        std::size_t stored = 0;
        if (!ReadPart(*record, part.announced, part.buffer, capacity, &stored)) return -1;
        if (part.length) *part.length = static_cast<int>(stored);
    }
    struct Text { char* text; int capacity; std::int32_t announced; };
    for (Text part : {Text{text1, capacity1, reply.at36}, Text{text2, capacity2, reply.at40},
                      Text{text3, capacity3, reply.at44}}) {
        if (!ReadTextPart(*record, part.announced, part.text, part.capacity)) return -1;
    }
    return 1;
}

int ZorClient_WriteShedule(int server, const void* binary1, int length1, const void* binary2, int length2,
                           const void* binary3, int length3, const char* text1, int textLength1,
                           const char* text2, int textLength2, const char* text3, int textLength3) {
    const Payload parts[] = {Bytes(binary1, length1), Bytes(binary2, length2), Bytes(binary3, length3),
                             Bytes(text1, textLength1), Bytes(text2, textLength2), Bytes(text3, textLength3)};
    // Lengths go in +24 to +44 in the same order that ZorClient_ReadShedule reads them, and the
    // payloads follow in that order.
    zor::PacketHeader fields = Fields(zor::command::kWriteSchedule);
    std::int32_t* lengths[] = {&fields.at24, &fields.at28, &fields.at32, &fields.at36, &fields.at40, &fields.at44};
    for (int k = 0; k < 6; ++k) *lengths[k] = static_cast<std::int32_t>(parts[k].size);
    return Command(server, fields, {parts[0], parts[1], parts[2], parts[3], parts[4], parts[5]});
}
