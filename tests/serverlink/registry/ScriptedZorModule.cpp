#include "ScriptedZorModule.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace {

// Entries that only mark the extended client as present; the scripted operations never
// call them.
int NoOpenServerEx(const char*, const char*, int, int, int, unsigned short) { return 0; }
int NoLiveEx(int, int*, zor::TRealCamReqFromServerEX*, unsigned char**) { return 0; }

template <typename... Args>
std::string Join(Args... args) {
    std::ostringstream out;
    ((out << ' ' << args), ...);
    return out.str();
}

}  // namespace

// Camera flags are indexed from 0 relative to first. For first 5 and count 3, lastCamera is 7,
// flags 0..2 are set and the names run from "Camera 5" to "Camera 7". With count 0, lastCamera is
// first-1 and there are no names.
FakeServer MakeFakeServer(int port, int first, int count) {
    FakeServer server;
    server.port = port;
    server.info.firstCamera = first;
    server.info.lastCamera = first + count - 1;
    server.info.cameraCount = count;
    for (int k = 0; k < count; ++k) {
        server.info.cameraFlags[static_cast<std::size_t>(k)] = 1;
        server.names.push_back("Camera " + std::to_string(first + k));
    }
    return server;
}

int ScriptedZorModule::Load() {
    // The two extended entries in entries_ are set only when extended is true; the functions they
    // point to do nothing and answer 0.
    if (extended) {
        entries_.OpenServerEx = &NoOpenServerEx;
        entries_.GetRealSerialAJPG_Ex = &NoLiveEx;
    }
    loaded_ = true;
    return 0;
}

int ScriptedZorModule::Unload() {
    loaded_ = false;
    return 0;
}

int ScriptedZorModule::Log(const std::string& name, const std::string& args) {
    // onCall runs before mutex_ is taken, so the callback does not run under this module's lock.
    if (onCall) onCall(name);
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    calls_.push_back(name + args);
    // This flag is overwritten by every call on any thread, so LastCallEndedByGuard reports the
    // most recent call. A guarded name answers 0 whatever results says.
    lastEndedByGuard_ = guardEnded.count(name) != 0;
    return lastEndedByGuard_ ? 0 : Result(name);
}

int ScriptedZorModule::Result(const std::string& name) const {
    const auto found = results.find(name);
    return found == results.end() ? 1 : found->second;
}

std::vector<std::string> ScriptedZorModule::Calls() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return calls_;
}

// Matches the exact name or the name followed by a space. Count("WD") counts both "WD" and "WD 2",
// and Count("Arch_Open") does not count "Arch_OpenAt 1 2".
int ScriptedZorModule::Count(const std::string& name) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return static_cast<int>(std::count_if(calls_.begin(), calls_.end(), [&](const std::string& c) {
        return c == name || c.rfind(name + " ", 0) == 0;
    }));
}

void ScriptedZorModule::ClearCalls() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    calls_.clear();
}

// Ids are 1-based: id 2 reads openedPorts_[1], and that port is looked up in planned. An id out of
// range or an unplanned port gives null. Callers hold mutex_, and the pointer refers to the node
// inside planned.
FakeServer* ScriptedZorModule::Server(int server) {
    if (server < 1 || server > static_cast<int>(openedPorts_.size())) return nullptr;
    const auto found = planned.find(openedPorts_[static_cast<std::size_t>(server - 1)]);
    return found == planned.end() ? nullptr : &found->second;
}

FakeServer* ScriptedZorModule::Opened(int server) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return Server(server);
}

int ScriptedZorModule::OpenServer(const char* host, const char* address, int port,
                                  int trafficLimit, int streamWord) {
    // The scripted result is ignored here: the port is always recorded and the new count is
    // returned as the id. Opening the same port twice gives two ids for one FakeServer.
    Log("OpenServer", Join(std::string("[") + host + "]", std::string("[") + address + "]", port,
                           trafficLimit, streamWord));
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    openedPorts_.push_back(port);
    return static_cast<int>(openedPorts_.size());
}

int ScriptedZorModule::OpenServerEx(const char* host, const char* address, int port,
                                    int trafficLimit, int streamWord,
                                    unsigned short protocolWord) {
    const int result = Log("OpenServerEx", Join(std::string("[") + host + "]",
                                                std::string("[") + address + "]", port,
                                                trafficLimit, streamWord, protocolWord));
    // A result of zero or less from results or guardEnded returns before anything is recorded.
    if (result <= 0) return result;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // A forced id is returned without recording the port, so Server resolves it to whatever port
    // already sits at that position, if any.
    if (const auto forced = forcedIds.find(port); forced != forcedIds.end()) return forced->second;
    openedPorts_.push_back(port);
    return static_cast<int>(openedPorts_.size());
}

int ScriptedZorModule::CloseAll() {
    Log("CloseAll");
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Clearing makes the next opening hand out id 1 again.
    openedPorts_.clear();
    return 0;
}

int ScriptedZorModule::Data(zor::TServerData* info, const char* accessCode, int server) {
    // Exactly 8 bytes of accessCode go into the log, so the caller must pass at least 8 readable
    // bytes.
    const int result = Log("Data", Join(std::string(accessCode, 8), server));
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // info is filled for any known server, even when the scripted result is a failure.
    if (FakeServer* s = Server(server)) *info = s->info;
    return result;
}

int ScriptedZorModule::RepairConnection(int server) { return Log("RepairConnection", Join(server)); }

int ScriptedZorModule::State(zor::TSocketState* state, int server) {
    Log("State", Join(server));
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    FakeServer* s = Server(server);
    if (!s || s->states.empty()) {
        *state = zor::kSocketIdle;
    } else {
        *state = s->states[std::min(s->stateCalls, s->states.size() - 1)];
        ++s->stateCalls;
    }
    // Returns the server id, not the scripted result.
    return server;
}

int ScriptedZorModule::WD(int* value) {
    *value = 0;
    return Log("WD");
}

int ScriptedZorModule::WDOfServer(int server, int* value) {
    *value = 0;
    // This is logged under the name "WD" too, so Count("WD") includes calls made for a given
    // server.
    return Log("WD", Join(server));
}

int ScriptedZorModule::GetAlarmInfo(int camera, zor::TCamAlarmData* alarm) {
    const int result = Log("GetAlarmInfo", Join(camera));
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Scans every planned server, opened or not. When several have the camera, the last one in
    // port order wins; with none, alarm is left untouched.
    for (auto& entry : planned) {
        const auto found = entry.second.alarms.find(camera);
        if (found != entry.second.alarms.end()) *alarm = found->second;
    }
    return result;
}

int ScriptedZorModule::SetExternalEvent(int camera, bool flag1, bool flag2, int value1,
                                        int value2) {
    return Log("SetExternalEvent", Join(camera, flag1, flag2, value1, value2));
}

int ScriptedZorModule::SetExternalEvent_X(int server, int value) {
    return Log("SetExternalEvent_X", Join(server, value));
}

int ScriptedZorModule::GetDMCamStatus(int camera) { return Log("GetDMCamStatus", Join(camera)); }

int ScriptedZorModule::SetDMCamStatus(int camera, bool flag) {
    return Log("SetDMCamStatus", Join(camera, flag));
}

int ScriptedZorModule::GetRealSerialAJPG(int server, int* count,
                                         zor::TRealCamReqFromServer* requests,
                                         unsigned char* data) {
    // Widens the plain records into EX records and goes through GetRealSerialAJPG_Ex, so the log,
    // liveHook and scripted result are those of the extended call.
    std::vector<zor::TRealCamReqFromServerEX> records(static_cast<std::size_t>(*count));
    for (std::size_t i = 0; i < records.size(); ++i)
        static_cast<zor::TRealCamReqFromServer&>(records[i]) = requests[i];
    unsigned char* out = nullptr;
    const int result = GetRealSerialAJPG_Ex(server, count, records.data(), &out);
    if (result <= 0) return result;
    for (std::size_t i = 0; i < records.size(); ++i) requests[i] = records[i];
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Copies as many bytes as liveData_ holds for this server, so data must be at least that
    // large.
    std::memcpy(data, out, liveData_[server].size());
    return 1;
}

int ScriptedZorModule::GetRealSerialAJPG_Ex(int server, int* count,
                                            zor::TRealCamReqFromServerEX* requests,
                                            unsigned char** data) {
    const int result = Log("GetRealSerialAJPG_Ex", Join(server, *count));
    {
        // The registry asks its servers side by side; the hooks of the tests are written for
        // one call at a time.
        std::lock_guard<std::recursive_mutex> hooked(hookMutex_);
        // The hook gets the call after it has been logged and answers in place of the script.
        if (liveHook) return liveHook(server, count, requests, data);
    }
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    FakeServer* s = Server(server);
    // An unknown server with a positive scripted result answers -1; a result of zero or less is
    // passed through.
    if (!s || result <= 0) return result <= 0 ? result : -1;
    // Each server has its own buffer, so replies for different servers built side by side do not
    // overwrite one another; *data stays valid until the next call for the same server.
    std::vector<std::uint8_t>& liveData = liveData_[server];
    liveData.clear();
    for (int i = 0; i < *count; ++i) {
        auto& r = requests[i];
        const auto found = s->live.find(r.camera);
        const int camera = r.camera;
        // Each record is reset except its camera, so a camera with no planned picture comes back
        // zeroed, with both lengths 0 and no bytes.
        r = zor::TRealCamReqFromServerEX{};
        r.camera = camera;
        if (found == s->live.end()) continue;
        const FakeLivePicture& p = found->second;
        r.width = p.width;
        r.height = p.height;
        r.part3Length = static_cast<std::int32_t>(p.picture.size());
        r.part4Length = static_cast<std::int32_t>(p.block.size());
        r.time = p.time;
        r.frameId = p.frameId;
        liveData.insert(liveData.end(), p.picture.begin(), p.picture.end());
        // Bytes follow request order, picture before block. Pictures of 100 and 50 bytes with
        // blocks of 20 and 0 give 170 bytes: 0..99, 100..119, then 120..169.
        liveData.insert(liveData.end(), p.block.begin(), p.block.end());
    }
    *data = liveData.data();
    return 1;
}

int ScriptedZorModule::GetCamsStatus(int server, zor::TCamStatusData* status) {
    const int result = Log("GetCamsStatus", Join(server));
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Filled also on failure, as a faulty module might: the registry must not take it.
    if (FakeServer* s = Server(server)) *status = s->status;
    return result;
}

int ScriptedZorModule::GetProtocolEvent(int server, char* text) {
    const int result = Log("GetProtocolEvent", Join(server));
    // The fixed text is written whatever the result, so text must hold at least 11 bytes.
    std::strcpy(text, "event text");
    return result;
}

int ScriptedZorModule::ReadIndexDia(int server, int firstCamera, int lastCamera, double end,
                                    double begin, unsigned short* buffer, int count) {
    (void)buffer;
    return Log("ReadIndexDia", Join(server, firstCamera, lastCamera, end, begin, count));
}

int ScriptedZorModule::ReadCamName(int server, int camera, void* name, int* length) {
    const int result = Log("ReadCamName", Join(server, camera, *length));
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    FakeServer* s = Server(server);
    // Cameras are indexed from firstCamera: with first 5, camera 6 gives k 1, "Camera 6".
    // Out-of-range cameras and unknown servers answer length 0.
    const int k = s ? camera - s->info.firstCamera : -1;
    if (!s || k < 0 || k >= static_cast<int>(s->names.size())) {
        *length = 0;
        return result;
    }
    const std::string& text = s->names[static_cast<std::size_t>(k)];
    // At most *length bytes are copied, with no terminator added; *length then holds the count
    // copied.
    const int n = std::min(*length, static_cast<int>(text.size()));
    std::memcpy(name, text.data(), static_cast<std::size_t>(n));
    *length = n;
    return result;
}

int ScriptedZorModule::Arch_Open(int archiveType) { return Log("Arch_Open", Join(archiveType)); }
int ScriptedZorModule::Arch_Close(int archiveType) { return Log("Arch_Close", Join(archiveType)); }

int ScriptedZorModule::Arch_GetInfo(int archiveType, double* begin, double* end) {
    const int result = Log("Arch_GetInfo", Join(archiveType));
    *begin = 45000.0;
    *end = 45001.0;
    return result;
}

int ScriptedZorModule::Arch_OpenAt(int server, int archiveType) { return Log("Arch_OpenAt", Join(server, archiveType)); }

int ScriptedZorModule::Arch_GetInfoAt(int server, int archiveType, double* begin, double* end) {
    const int result = Log("Arch_GetInfoAt", Join(server, archiveType));
    *begin = 45000.0;
    *end = 45001.0;
    return result;
}

double ScriptedZorModule::Arch_GetCurrent(int archiveType) {
    Log("Arch_GetCurrent", Join(archiveType));
    // The scripted result is dropped; the fixed time is always returned.
    return 45000.25;
}

int ScriptedZorModule::Arch_FindData(int archiveType, double time, bool forward) {
    return Log("Arch_FindData", Join(archiveType, time, forward));
}

int ScriptedZorModule::ArchiveRead(bool forward, int archiveType, int value, int* camera,
                                   const bool* cameraFlags, int* extra, double* time, void* bufferB,
                                   int* lengthB, void* bufferA, int* lengthA) {
    // Logged under the direction's own name with the incoming extra and lengths, before any hook
    // changes them.
    const int result = Log(forward ? "Arch_ReadNextAJPG" : "Arch_ReadPrevAJPG",
                           Join(archiveType, value, *extra, *lengthB, *lengthA));
    // With no hook, a positive scripted result becomes -1, while zero or less is passed through.
    // With a hook, the hook's answer replaces the scripted result.
    if (!archiveHook) return result <= 0 ? result : -1;
    return archiveHook(forward, archiveType, value, camera, cameraFlags, extra, time, bufferB, lengthB,
                       bufferA, lengthA);
}

int ScriptedZorModule::Arch_ReadNextAJPG(int archiveType, int value, int* camera,
                                         const bool* cameraFlags, int* extra, double* time,
                                         void* bufferB, int* lengthB, void* bufferA,
                                         int* lengthA) {
    return ArchiveRead(true, archiveType, value, camera, cameraFlags, extra, time, bufferB, lengthB, bufferA,
                       lengthA);
}

int ScriptedZorModule::Arch_ReadPrevAJPG(int archiveType, int value, int* camera,
                                         const bool* cameraFlags, int* extra, double* time,
                                         void* bufferB, int* lengthB, void* bufferA,
                                         int* lengthA) {
    return ArchiveRead(false, archiveType, value, camera, cameraFlags, extra, time, bufferB, lengthB, bufferA,
                       lengthA);
}

int ScriptedZorModule::ZorCamTele(int server, int camera, zor::TZorTeleFunction function,
                                  const unsigned char* parameters) {
    std::ostringstream block;
    // Exactly 16 parameter bytes are read and logged as comma-separated decimals, such as
    // "0,5,0,...".
    for (int i = 0; i < 16; ++i) block << (i ? "," : "") << static_cast<int>(parameters[i]);
    return Log("ZorCamTele", Join(server, camera, function, block.str()));
}

int ScriptedZorModule::ExtPultSwitchCam(int server, int camera) {
    return Log("ExtPultSwitchCam", Join(server, camera));
}
