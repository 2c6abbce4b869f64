#pragma once
// The packet-exchanging client functions of the protocol client. A camera argument is a
// video server's 0-based camera index, a server argument a server index of ZorClient.h.
// Unless noted, -1 is failure.
#include <cstddef>

#include "serverlink/protocol/PacketProtocol.h"

// The three-argument ZorClient_GetCamsStatus keeps at most this many bytes of the second
// status part; the rest is read and dropped.
constexpr std::size_t kCamsStatusSecondPartBytes = 524288;
// The data buffer of ZorClient_GetRealSerialAJPG holds this many bytes per record sent.
constexpr std::size_t kLiveDataBytesPerRecord = 8'000'000;

// Connection, login and alarms. Login: the server's result, or -1 .. -6. The watchdog and
// the operator answer go to every connected server and give 0 minus the servers that failed.
int ZorClient_Data(zor::TServerData* info, const char* accessCode, int server);
int ZorClient_WD(int* value);
// The watchdog of one server alone, so that a caller can keep each server's exchanges apart.
int ZorClient_WDOfServer(int server, int* value);
int ZorClient_OperatorAns(const char* text, bool flag, int value);
int ZorClient_GetAlarmInfo(int camera, zor::TCamAlarmData* alarm);
int ZorClient_GetDMCamStatus(int camera);
int ZorClient_SetDMCamStatus(int camera, bool flag);
int ZorClient_SetExternalEvent(int camera, bool flag1, bool flag2, int value1, int value2);
int ZorClient_SetExternalEvent_X(int server, int value);

// Live pictures and camera status. *count: records sent in, records returned out (never
// more than were sent).
int ZorClient_GetRealSerialAJPG(int server, int* count, zor::TRealCamReqFromServer* records, unsigned char* data);
// `*data` points into a buffer of the client that the next call may move. Returns 1, or the
// reply's +52 plus 1 when the reply carries 72-byte records.
int ZorClient_GetRealSerialAJPG_Ex(int server, int* count, zor::TRealCamReqFromServerEX* records,
                                   unsigned char** data);
int ZorClient_GetCamsStatus(int server, zor::TCamStatusData* status);
int ZorClient_GetCamsStatus(int server, zor::TCamStatusData* status, unsigned char* secondPart);

// Events, protocol log and archive index. `text` holds at least 512 bytes; the event gives
// the server's result word, the index the server's +32.
int ZorClient_GetProtocolEvent(int server, char* text);
int ZorClient_ProtocolItemCount(int server);
int ZorClient_ProtocolGetStartItem(int server);
// Returns the number of bytes stored (at most `capacity`).
int ZorClient_ProtocolRead(int server, int* item, void* buffer, int capacity);
int ZorClient_ReadIndexDia(int server, int firstCamera, int lastCamera, double end, double begin,
                           unsigned short* minutes, int minuteCount);

// Configurations, masks, programs, cruises, parameters, names and the schedule; opaque
// bytes. Reads with a capacity return the number of bytes stored (texts are terminated
// within it); reads with an int pointer take the capacity in it and give back the length
// stored, returning 1. Writes and the settings transaction return 1. Bytes beyond a
// capacity are read and dropped.
int ZorClient_BeginCamSet(int server);
int ZorClient_EndCamSet(int server);
int ZorClient_GetRunConfig(int server, char* text, int capacity);
int ZorClient_ReadConfig(int server, const char* name, int nameLength, void* buffer, int capacity);
int ZorClient_ReadMask(int server, const char* name, int nameLength, void* buffer, int capacity);
int ZorClient_WriteConfig(int server, const char* name, int nameLength, const void* data, int length);
int ZorClient_WriteMask(int server, const char* name, int nameLength, const void* data, int length);
int ZorClient_ReadCamProgram(int server, const char* name, int nameLength, void* buffer, int* length);
int ZorClient_WriteCamProgram(int server, const char* name, int nameLength, const void* data, int length);
int ZorClient_ReadCamCruise(int camera, void* buffer, int* length);
int ZorClient_WriteCamCruiseCurrent(int camera, int value);
int ZorClient_DeleteConfig(int server, const char* name, int nameLength);
int ZorClient_WriteCamParamToCurrentConfig(int server, int camera, const void* data, int length);
int ZorClient_ReadCamCurrentParam(int server, int camera, void* buffer, int capacity);
int ZorClient_ReadCamName(int server, int camera, void* name, int* length);
int ZorClient_ReadShedule(int server, void* binary1, int* length1, void* binary2, int* length2, void* binary3,
                          int* length3, char* text1, int capacity1, char* text2, int capacity2, char* text3,
                          int capacity3);
int ZorClient_WriteShedule(int server, const void* binary1, int length1, const void* binary2, int length2,
                           const void* binary3, int length3, const char* text1, int textLength1,
                           const char* text2, int textLength2, const char* text3, int textLength3);

// Archive of type 0..3 on every connected server that has answered a login on its
// connection and whose information is not being loaded: one whose connection is new, or busy
// with its login or its load, has no cameras yet and is passed over without a wait, to join
// once it is in. Open, close and information: 1 when a server answered, else 0; find: the
// best server result, or -1. The frame reads take the capacities of buffers B and A in
// *lengthB and *lengthA and give back the lengths of the frame's parts; a frame that does not
// fit gives -1.
int ZorClient_Arch_Open(int archiveType);
int ZorClient_Arch_Close(int archiveType);
int ZorClient_Arch_GetInfo(int archiveType, double* begin, double* end);
// The opening and the information of one server alone (index 1..highest, connected and
// logged in), for whoever has just loaded that server and must not wait for any other.
int ZorClient_Arch_OpenAt(int server, int archiveType);
int ZorClient_Arch_GetInfoAt(int server, int archiveType, double* begin, double* end);
// Marks a server (1..highest) while its information is being loaded, and clears the mark
// after: 1, or -1 for no such server. A new connection starts unmarked.
int ZorClient_SetServerLoading(int server, bool loading);
double ZorClient_Arch_GetCurrent(int archiveType);
int ZorClient_Arch_FindData(int archiveType, double time, bool forward);
int ZorClient_Arch_ReadNextAJPG(int archiveType, int value, int* camera, const bool* cameraFlags, int* extra,
                                double* time, void* bufferB, int* lengthB, void* bufferA, int* lengthA);
int ZorClient_Arch_ReadPrevAJPG(int archiveType, int value, int* camera, const bool* cameraFlags, int* extra,
                                double* time, void* bufferB, int* lengthB, void* bufferA, int* lengthA);

// Control: telemetry (16-byte parameter block; the server's result, or 0), desks (the
// server's result), points of interest (the server's +24), operators, actions, the fast
// digital camera and detector data (1).
int ZorClient_ZorCamTele(int server, int camera, zor::TZorTeleFunction function, const unsigned char* parameters);
int ZorClient_ExtPultSwitchCam(int server, int camera);
int ZorClient_SetPointOfInterest(int camera, int value1, int value2);
int ZorClient_SetOperator(int camera, int value1, int value2);
int ZorClient_Action(int server, int action);
int ZorClient_SetFastDigitCam(int camera);
int ZorClient_AvtoDetect(const char* data, int length, const int* words, int wordCount, int camera);
