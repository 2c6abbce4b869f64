#pragma once
// The client-function module: how the server registry and the frame fetch reach the
// protocol client. Every operation runs its client function inside a fault guard, so that a
// failure inside the client ends only that call (result 0, or 0.0).
#include "serverlink/protocol/PacketProtocol.h"

class IZorModule {
public:
    virtual ~IZorModule() = default;

    virtual bool IsLoaded() = 0;
    virtual int Load() = 0;
    virtual int Unload() = 0;

    virtual int OpenServer(const char* host, const char* address, int port, int trafficLimit, int streamWord) = 0;
    virtual int CloseAll() = 0;
    virtual int Data(zor::TServerData* info, const char* accessCode, int server) = 0;
    virtual int RepairConnection(int server) = 0;
    virtual int State(zor::TSocketState* state, int server) = 0;
    virtual int WD(int* value) = 0;
    virtual int GetAlarmInfo(int camera, zor::TCamAlarmData* alarm) = 0;
    virtual int SetExternalEvent(int camera, bool flag1, bool flag2, int value1, int value2) = 0;
    virtual int SetExternalEvent_X(int server, int value) = 0;
    virtual int GetDMCamStatus(int camera) = 0;
    virtual int SetDMCamStatus(int camera, bool flag) = 0;
    virtual int GetRealSerialAJPG(int server, int* count, zor::TRealCamReqFromServer* requests,
                                  unsigned char* data) = 0;
    virtual int GetCamsStatus(int server, zor::TCamStatusData* status) = 0;
    // `text` holds at least 512 bytes.
    virtual int GetProtocolEvent(int server, char* text) = 0;
    virtual int ReadIndexDia(int server, int firstCamera, int lastCamera, double end, double begin,
                             unsigned short* buffer, int count) = 0;
    // `*length`: the capacity of `name` on entry, the name's length on return.
    virtual int ReadCamName(int server, int camera, void* name, int* length) = 0;
    virtual int Arch_Open(int archiveType) = 0;
    virtual int Arch_Close(int archiveType) = 0;
    virtual int Arch_GetInfo(int archiveType, double* begin, double* end) = 0;
    virtual double Arch_GetCurrent(int archiveType) = 0;
    virtual int Arch_FindData(int archiveType, double time, bool forward) = 0;
    // *lengthB and *lengthA: the capacities of the buffers on entry, the part lengths on return.
    virtual int Arch_ReadNextAJPG(int archiveType, int value, int* camera, const bool* cameraFlags, int* extra,
                                  double* time, void* bufferB, int* lengthB, void* bufferA, int* lengthA) = 0;
    virtual int Arch_ReadPrevAJPG(int archiveType, int value, int* camera, const bool* cameraFlags, int* extra,
                                  double* time, void* bufferB, int* lengthB, void* bufferA, int* lengthA) = 0;
    // `parameters` is the 16-byte parameter block.
    virtual int ZorCamTele(int server, int camera, zor::TZorTeleFunction function,
                           const unsigned char* parameters) = 0;
};
