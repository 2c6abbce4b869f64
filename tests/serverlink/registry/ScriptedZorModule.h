#pragma once
// A client-function module whose video servers are a script: each planned server has a
// sequence of connection states, an information reply, camera names, status, alarms and
// live pictures. Every call is logged so that tests can tell what the registry asked.
#include "serverlink/client/ZorDllModule.h"

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

struct FakeLivePicture {
    std::vector<std::uint8_t> picture;
    std::vector<std::uint8_t> block;
    int frameId = 1;
    double time = 45000.5;
    int width = 0;
    int height = 0;
};

struct FakeServer {
    int port = 0;
    // Answers of State, one per call; the last one repeats.
    std::vector<zor::TSocketState> states{zor::kSocketConnected};
    std::size_t stateCalls = 0;
    zor::TServerData info;
    std::vector<std::string> names;
    zor::TCamStatusData status;
    std::map<int, zor::TCamAlarmData> alarms;  // by camera index
    std::map<int, FakeLivePicture> live;       // by camera index
};

// A server whose cameras first..first+count-1 are all present, named "Camera <index>".
FakeServer MakeFakeServer(int port, int first, int count);

class ScriptedZorModule : public ZorDllModule {
public:
    // The servers the registry may open, by port; opening hands out ids 1, 2, ... in order.
    std::map<int, FakeServer> planned;
    // Ids that opening answers instead, by port, as a faulty module might.
    std::map<int, int> forcedIds;
    // Called at the start of every operation with its name (under the registry's locks).
    std::function<void(const std::string&)> onCall;
    // Replaces the live-picture exchange when set; called for one server at a time.
    std::function<int(int server, int* count, zor::TRealCamReqFromServerEX* records,
                      unsigned char** data)>
        liveHook;
    // Replaces the archive reads when set.
    std::function<int(bool forward, int archiveType, int value, int* camera, const bool* flags,
                      int* extra, double* time, void* bufferB, int* lengthB, void* bufferA,
                      int* lengthA)>
        archiveHook;
    // Results of the simple operations, by name; missing names answer 1.
    std::map<std::string, int> results;
    bool extended = true;
    // Operations whose calls end as if the module's fault guard had ended them.
    std::set<std::string> guardEnded;
    bool LastCallEndedByGuard() const override { return lastEndedByGuard_; }

    int Load() override;
    int Unload() override;

    int OpenServer(const char* host, const char* address, int port, int trafficLimit,
                   int streamWord) override;
    int OpenServerEx(const char* host, const char* address, int port, int trafficLimit,
                     int streamWord, unsigned short protocolWord) override;
    int CloseAll() override;
    int Data(zor::TServerData* info, const char* accessCode, int server) override;
    int RepairConnection(int server) override;
    int State(zor::TSocketState* state, int server) override;
    int WD(int* value) override;
    int WDOfServer(int server, int* value) override;
    int GetAlarmInfo(int camera, zor::TCamAlarmData* alarm) override;
    int SetExternalEvent(int camera, bool flag1, bool flag2, int value1, int value2) override;
    int SetExternalEvent_X(int server, int value) override;
    int GetDMCamStatus(int camera) override;
    int SetDMCamStatus(int camera, bool flag) override;
    int GetRealSerialAJPG(int server, int* count, zor::TRealCamReqFromServer* requests,
                          unsigned char* data) override;
    int GetRealSerialAJPG_Ex(int server, int* count, zor::TRealCamReqFromServerEX* requests,
                             unsigned char** data) override;
    int GetCamsStatus(int server, zor::TCamStatusData* status) override;
    int GetProtocolEvent(int server, char* text) override;
    int ReadIndexDia(int server, int firstCamera, int lastCamera, double end, double begin,
                     unsigned short* buffer, int count) override;
    int ReadCamName(int server, int camera, void* name, int* length) override;
    int Arch_Open(int archiveType) override;
    int Arch_Close(int archiveType) override;
    int Arch_GetInfo(int archiveType, double* begin, double* end) override;
    int Arch_OpenAt(int server, int archiveType) override;
    int Arch_GetInfoAt(int server, int archiveType, double* begin, double* end) override;
    double Arch_GetCurrent(int archiveType) override;
    int Arch_FindData(int archiveType, double time, bool forward) override;
    int Arch_ReadNextAJPG(int archiveType, int value, int* camera, const bool* cameraFlags,
                          int* extra, double* time, void* bufferB, int* lengthB, void* bufferA,
                          int* lengthA) override;
    int Arch_ReadPrevAJPG(int archiveType, int value, int* camera, const bool* cameraFlags,
                          int* extra, double* time, void* bufferB, int* lengthB, void* bufferA,
                          int* lengthA) override;
    int ZorCamTele(int server, int camera, zor::TZorTeleFunction function,
                   const unsigned char* parameters) override;
    int ExtPultSwitchCam(int server, int camera) override;

    // The log: one line per call, "Name arg arg ...".
    std::vector<std::string> Calls() const;
    int Count(const std::string& name) const;
    void ClearCalls();
    FakeServer* Opened(int server);  // by id; null when not opened

private:
    int Log(const std::string& name, const std::string& args = std::string());
    int ArchiveRead(bool forward, int archiveType, int value, int* camera, const bool* cameraFlags, int* extra,
                    double* time, void* bufferB, int* lengthB, void* bufferA, int* lengthA);
    int Result(const std::string& name) const;
    FakeServer* Server(int server);

    mutable std::recursive_mutex mutex_;
    std::vector<std::string> calls_;
    bool lastEndedByGuard_ = false;
    std::vector<int> openedPorts_;
    std::recursive_mutex hookMutex_;
    std::map<int, std::vector<std::uint8_t>> liveData_;  // by server: the replies go side by side
};
