#pragma once
// The client-function module over an entry-point table. Operations call their entries
// inside the fault guard; how the table is filled is up to the derived module.
#include "serverlink/client/IZorModule.h"
#include "serverlink/client/ZorClientEntries.h"

class ZorDllModule : public IZorModule {
public:
    ZorDllModule() = default;

    bool IsLoaded() override;

    int OpenServer(const char* host, const char* address, int port, int trafficLimit, int streamWord) override;
    int CloseAll() override;
    int Data(zor::TServerData* info, const char* accessCode, int server) override;
    int RepairConnection(int server) override;
    int State(zor::TSocketState* state, int server) override;
    int WD(int* value) override;
    int GetAlarmInfo(int camera, zor::TCamAlarmData* alarm) override;
    int SetExternalEvent(int camera, bool flag1, bool flag2, int value1, int value2) override;
    int SetExternalEvent_X(int server, int value) override;
    int GetDMCamStatus(int camera) override;
    int SetDMCamStatus(int camera, bool flag) override;
    int GetRealSerialAJPG(int server, int* count, zor::TRealCamReqFromServer* requests, unsigned char* data) override;
    int GetCamsStatus(int server, zor::TCamStatusData* status) override;
    int GetProtocolEvent(int server, char* text) override;
    int ReadIndexDia(int server, int firstCamera, int lastCamera, double end, double begin, unsigned short* buffer,
                     int count) override;
    int ReadCamName(int server, int camera, void* name, int* length) override;
    int Arch_Open(int archiveType) override;
    int Arch_Close(int archiveType) override;
    int Arch_GetInfo(int archiveType, double* begin, double* end) override;
    double Arch_GetCurrent(int archiveType) override;
    int Arch_FindData(int archiveType, double time, bool forward) override;
    int Arch_ReadNextAJPG(int archiveType, int value, int* camera, const bool* cameraFlags, int* extra, double* time,
                          void* bufferB, int* lengthB, void* bufferA, int* lengthA) override;
    int Arch_ReadPrevAJPG(int archiveType, int value, int* camera, const bool* cameraFlags, int* extra, double* time,
                          void* bufferB, int* lengthB, void* bufferA, int* lengthA) override;
    int ZorCamTele(int server, int camera, zor::TZorTeleFunction function, const unsigned char* parameters) override;

    virtual int OpenServerEx(const char* host, const char* address, int port, int trafficLimit, int streamWord,
                             unsigned short protocolWord);
    virtual int GetRealSerialAJPG_Ex(int server, int* count, zor::TRealCamReqFromServerEX* requests,
                                     unsigned char** data);
    virtual int ExtPultSwitchCam(int server, int camera);
    // The archive opening and information of one server alone.
    virtual int Arch_OpenAt(int server, int archiveType);
    virtual int Arch_GetInfoAt(int server, int archiveType, double* begin, double* end);
    // Whether a server's information is being loaded, which keeps it out of the archive
    // requests to every server meanwhile.
    virtual int SetServerLoading(int server, bool loading);
    // The watchdog of one server: WD's exchange and alarm records for that server alone.
    virtual int WDOfServer(int server, int* value);

    // True when the last call this thread made through this module was ended by the fault
    // guard (a fault, or an entry the module lacks), so its 0 is not the server's answer.
    virtual bool LastCallEndedByGuard() const;

    // Whether the extended client functions (the 72-byte live form) are there.
    bool HasExtendedClient() const;

protected:
    ZorClientEntries entries_;
    bool loaded_ = false;
};
