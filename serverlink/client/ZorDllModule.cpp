/*
 * Forwards each client operation to its entry in the module's table through Guarded, which turns
 * an empty entry or a thrown exception into a zero-valued result. Guarded also records, per
 * thread, whether the call ended that way and through which module. LastCallEndedByGuard reads
 * that record, so it must be asked on the same thread right after the call, before any other
 * guarded call through any module replaces it. OpenServer and OpenServerEx both prefer the
 * extended open entry when it is present and fall back to the plain one. GetCamsStatus goes
 * through the two-part status entry, with a shared scratch buffer for the part nobody reads.
 */
#include "serverlink/client/ZorDllModule.h"

#include "serverlink/client/ZorClientFunctions.h"

namespace {

// The fault guard: anything thrown inside a client function ends that call with 0 (0.0).
// The protocol client checks every length it reads, so a processor fault is not expected
// there; an empty entry counts as such a failure rather than a jump to address 0.
// Callers for which 0 is a genuine answer ask afterwards whether the guard made it up, so
// the record is kept per thread and names the module whose call it was.
struct GuardRecord {
    // Compared by address in LastCallEndedByGuard, so a record left by another module reads as not
    // ended for this one.
    const ZorDllModule* module = nullptr;
    // Set before the entry runs and cleared only after it returns normally, so both the
    // empty-entry path and the catch path leave it true.
    bool ended = false;
};
// One record per thread, so calls on other threads cannot touch what this thread asks about, but
// each guarded call on this thread replaces it.
thread_local GuardRecord lastCall;

// The result type follows the entry's own return type, so Arch_GetCurrent yields 0.0 and the int
// entries yield 0 when the guard ends the call.
template <typename Entry, typename... Args>
auto Guarded(const ZorDllModule* module, Entry entry, Args... args) -> decltype(entry(args...)) {
    using Result = decltype(entry(args...));
    // Marks the call as ended before anything else, so each early return below is reported as made
    // by the guard.
    lastCall = {module, true};
    // An absent entry is never called; for example, a table without SetServerLoading makes
    // SetServerLoading return 0 with ended left true.
    if (entry == nullptr) return Result{};
    try {
        const Result result = entry(args...);
        lastCall.ended = false;
        return result;
    } catch (...) {
        return Result{};
    }
}

// The second status part is never read; it only needs a place to go.
unsigned char statusSecondPart[kCamsStatusSecondPartBytes];

}  // namespace

bool ZorDllModule::IsLoaded() { return loaded_; }

int ZorDllModule::OpenServer(const char* host, const char* address, int port, int trafficLimit, int streamWord) {
    // The extended entry gets protocol word 0, so OpenServer on a module with both entries never
    // reaches the plain open entry.
    if (entries_.OpenServerEx)
        return Guarded(this, entries_.OpenServerEx, host, address, port, trafficLimit, streamWord, static_cast<unsigned short>(0));
    return Guarded(this, entries_.OpenServer, host, address, port, trafficLimit, streamWord);
}

int ZorDllModule::OpenServerEx(const char* host, const char* address, int port, int trafficLimit, int streamWord,
                               unsigned short protocolWord) {
    // Without the extended entry the protocol word is dropped and the plain open is used, so the
    // word has no effect on such a module.
    if (entries_.OpenServerEx)
        return Guarded(this, entries_.OpenServerEx, host, address, port, trafficLimit, streamWord, protocolWord);
    return Guarded(this, entries_.OpenServer, host, address, port, trafficLimit, streamWord);
}

int ZorDllModule::CloseAll() { return Guarded(this, entries_.CloseAll); }

int ZorDllModule::Data(zor::TServerData* info, const char* accessCode, int server) {
    return Guarded(this, entries_.Data, info, accessCode, server);
}

int ZorDllModule::RepairConnection(int server) { return Guarded(this, entries_.RepairConnection, server); }

int ZorDllModule::State(zor::TSocketState* state, int server) { return Guarded(this, entries_.State, state, server); }

int ZorDllModule::WD(int* value) { return Guarded(this, entries_.WD, value); }

int ZorDllModule::WDOfServer(int server, int* value) { return Guarded(this, entries_.WDOfServer, server, value); }

int ZorDllModule::GetAlarmInfo(int camera, zor::TCamAlarmData* alarm) {
    return Guarded(this, entries_.GetAlarmInfo, camera, alarm);
}

int ZorDllModule::SetExternalEvent(int camera, bool flag1, bool flag2, int value1, int value2) {
    return Guarded(this, entries_.SetExternalEvent, camera, flag1, flag2, value1, value2);
}

int ZorDllModule::SetExternalEvent_X(int server, int value) {
    return Guarded(this, entries_.SetExternalEvent_X, server, value);
}

int ZorDllModule::GetDMCamStatus(int camera) { return Guarded(this, entries_.GetDMCamStatus, camera); }

int ZorDllModule::SetDMCamStatus(int camera, bool flag) { return Guarded(this, entries_.SetDMCamStatus, camera, flag); }

int ZorDllModule::GetRealSerialAJPG(int server, int* count, zor::TRealCamReqFromServer* requests,
                                    unsigned char* data) {
    return Guarded(this, entries_.GetRealSerialAJPG, server, count, requests, data);
}

int ZorDllModule::GetRealSerialAJPG_Ex(int server, int* count, zor::TRealCamReqFromServerEX* requests,
                                       unsigned char** data) {
    return Guarded(this, entries_.GetRealSerialAJPG_Ex, server, count, requests, data);
}

int ZorDllModule::GetCamsStatus(int server, zor::TCamStatusData* status) {
    // The second part lands in one namespace-level buffer that every module writes into; its
    // contents are never read back.
    return Guarded(this, entries_.GetCamsStatusWithSecondPart, server, status, statusSecondPart);
}

int ZorDllModule::GetProtocolEvent(int server, char* text) {
    return Guarded(this, entries_.GetProtocolEvent, server, text);
}

int ZorDllModule::ReadIndexDia(int server, int firstCamera, int lastCamera, double end, double begin,
                               unsigned short* buffer, int count) {
    return Guarded(this, entries_.ReadIndexDia, server, firstCamera, lastCamera, end, begin, buffer, count);
}

int ZorDllModule::ReadCamName(int server, int camera, void* name, int* length) {
    return Guarded(this, entries_.ReadCamName, server, camera, name, length);
}

int ZorDllModule::Arch_Open(int archiveType) { return Guarded(this, entries_.Arch_Open, archiveType); }

int ZorDllModule::Arch_Close(int archiveType) { return Guarded(this, entries_.Arch_Close, archiveType); }

int ZorDllModule::Arch_GetInfo(int archiveType, double* begin, double* end) {
    return Guarded(this, entries_.Arch_GetInfo, archiveType, begin, end);
}

// Returns 0.0 rather than a time when guarded; LastCallEndedByGuard tells that apart from a
// genuine zero.
double ZorDllModule::Arch_GetCurrent(int archiveType) { return Guarded(this, entries_.Arch_GetCurrent, archiveType); }

int ZorDllModule::Arch_FindData(int archiveType, double time, bool forward) {
    return Guarded(this, entries_.Arch_FindData, archiveType, time, forward);
}

int ZorDllModule::Arch_ReadNextAJPG(int archiveType, int value, int* camera, const bool* cameraFlags, int* extra,
                                    double* time, void* bufferB, int* lengthB, void* bufferA, int* lengthA) {
    return Guarded(this, entries_.Arch_ReadNextAJPG, archiveType, value, camera, cameraFlags, extra, time, bufferB,
                   lengthB, bufferA, lengthA);
}

int ZorDllModule::Arch_ReadPrevAJPG(int archiveType, int value, int* camera, const bool* cameraFlags, int* extra,
                                    double* time, void* bufferB, int* lengthB, void* bufferA, int* lengthA) {
    return Guarded(this, entries_.Arch_ReadPrevAJPG, archiveType, value, camera, cameraFlags, extra, time, bufferB,
                   lengthB, bufferA, lengthA);
}

int ZorDllModule::ZorCamTele(int server, int camera, zor::TZorTeleFunction function,
                             const unsigned char* parameters) {
    return Guarded(this, entries_.ZorCamTele, server, camera, function, parameters);
}

int ZorDllModule::ExtPultSwitchCam(int server, int camera) {
    return Guarded(this, entries_.ExtPultSwitchCam, server, camera);
}

int ZorDllModule::Arch_OpenAt(int server, int archiveType) {
    return Guarded(this, entries_.Arch_OpenAt, server, archiveType);
}

int ZorDllModule::Arch_GetInfoAt(int server, int archiveType, double* begin, double* end) {
    return Guarded(this, entries_.Arch_GetInfoAt, server, archiveType, begin, end);
}

int ZorDllModule::SetServerLoading(int server, bool loading) {
    return Guarded(this, entries_.SetServerLoading, server, loading);
}

// False once any later guarded call on this thread has replaced the record, whether it went
// through another module or succeeded through this one.
bool ZorDllModule::LastCallEndedByGuard() const { return lastCall.module == this && lastCall.ended; }

bool ZorDllModule::HasExtendedClient() const {
    // Needs both extended entries, so a table holding only OpenServerEx reports false even though
    // OpenServer already uses that entry.
    return entries_.OpenServerEx != nullptr && entries_.GetRealSerialAJPG_Ex != nullptr;
}
