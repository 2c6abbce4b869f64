/*
 * Declares a table of plain function pointers, one per client function, each defaulting to null,
 * so a caller checks an entry before calling it and can swap a whole implementation by filling the
 * struct differently. The pointer signatures match the ZorClient_ functions one for one, which
 * lets InProcessZorClientEntries assign them directly. The return conventions come from those
 * functions: mostly 1 or a server result for success and -1 for failure. The archive reads,
 * schedule and camera-program reads take capacities in and give lengths back through int pointers.
 */
#pragma once
// The entry-point table of the client-function module: one pointer per client function, in
// the order of the vocabulary. An empty entry is a function the module does not have.
#include "serverlink/protocol/PacketProtocol.h"

struct ZorClientEntries {
    int (*OpenServer)(const char*, const char*, int, int, int) = nullptr;
    int (*OpenServerEx)(const char*, const char*, int, int, int, unsigned short) = nullptr;
    int (*CloseAll)() = nullptr;
    // Login: the server data is filled from the reply, and the result is the server's answer or a
    // value from -1 to -6.
    int (*Data)(zor::TServerData*, const char*, int) = nullptr;
    int (*RepairConnection)(int) = nullptr;
    int (*State)(zor::TSocketState*, int) = nullptr;
    // Watchdog to every connected server; the result is 0 minus the number of servers that failed,
    // so 0 means all answered.
    int (*WD)(int*) = nullptr;
    int (*WDOfServer)(int, int*) = nullptr;
    int (*OperatorAns)(const char*, bool, int) = nullptr;
    int (*GetAlarmInfo)(int, zor::TCamAlarmData*) = nullptr;
    int (*SetExternalEvent)(int, bool, bool, int, int) = nullptr;
    int (*SetExternalEvent_X)(int, int) = nullptr;
    int (*GetDMCamStatus)(int) = nullptr;
    int (*SetDMCamStatus)(int, bool) = nullptr;
    int (*SetPointOfInterest)(int, int, int) = nullptr;
    int (*SetOperator)(int, int, int) = nullptr;
    int (*Action)(int, int) = nullptr;
    int (*SetFastDigitCam)(int) = nullptr;
    int (*GetRealSerialAJPG)(int, int*, zor::TRealCamReqFromServer*, unsigned char*) = nullptr;
    // The data pointer comes back aimed into a client-owned buffer that the next call may move, so
    // the bytes must be used before calling again.
    int (*GetRealSerialAJPG_Ex)(int, int*, zor::TRealCamReqFromServerEX*, unsigned char**) = nullptr;
    int (*GetCamsStatus)(int, zor::TCamStatusData*) = nullptr;
    // Same target name as GetCamsStatus in the in-process table; only the extra buffer for the
    // second status part differs.
    int (*GetCamsStatusWithSecondPart)(int, zor::TCamStatusData*, unsigned char*) = nullptr;
    int (*GetProtocolEvent)(int, char*) = nullptr;
    int (*ReadIndexDia)(int, int, int, double, double, unsigned short*, int) = nullptr;
    int (*ProtocolItemCount)(int) = nullptr;
    int (*ProtocolGetStartItem)(int) = nullptr;
    // The int pointer carries the item number to read; the result is the number of bytes stored,
    // at most the capacity.
    int (*ProtocolRead)(int, int*, void*, int) = nullptr;
    int (*BeginCamSet)(int) = nullptr;
    int (*EndCamSet)(int) = nullptr;
    int (*GetRunConfig)(int, char*, int) = nullptr;
    int (*ReadConfig)(int, const char*, int, void*, int) = nullptr;
    int (*ReadMask)(int, const char*, int, void*, int) = nullptr;
    int (*WriteConfig)(int, const char*, int, const void*, int) = nullptr;
    int (*WriteMask)(int, const char*, int, const void*, int) = nullptr;
    // The int pointer takes the buffer's capacity in and gives back the length stored; the call
    // returns 1.
    int (*ReadCamProgram)(int, const char*, int, void*, int*) = nullptr;
    int (*WriteCamProgram)(int, const char*, int, const void*, int) = nullptr;
    int (*ReadCamCruise)(int, void*, int*) = nullptr;
    int (*WriteCamCruiseCurrent)(int, int) = nullptr;
    int (*DeleteConfig)(int, const char*, int) = nullptr;
    int (*WriteCamParamToCurrentConfig)(int, int, const void*, int) = nullptr;
    int (*ReadCamCurrentParam)(int, int, void*, int) = nullptr;
    int (*ReadCamName)(int, int, void*, int*) = nullptr;
    // Three binary parts, each with an in/out length pointer, then three text parts, each with a
    // plain capacity; texts are terminated within their capacity.
    int (*ReadShedule)(int, void*, int*, void*, int*, void*, int*, char*, int, char*, int, char*, int) = nullptr;
    int (*WriteShedule)(int, const void*, int, const void*, int, const void*, int, const char*, int, const char*,
                        int, const char*, int) = nullptr;
    int (*Arch_Open)(int) = nullptr;
    int (*Arch_Close)(int) = nullptr;
    int (*Arch_GetInfo)(int, double*, double*) = nullptr;
    // The only entry returning a double rather than an int status.
    double (*Arch_GetCurrent)(int) = nullptr;
    int (*Arch_FindData)(int, double, bool) = nullptr;
    // lengthB and lengthA take the capacities of bufferB and bufferA and give back the frame's
    // part lengths; a frame that does not fit gives -1.
    int (*Arch_ReadNextAJPG)(int, int, int*, const bool*, int*, double*, void*, int*, void*, int*) = nullptr;
    int (*Arch_ReadPrevAJPG)(int, int, int*, const bool*, int*, double*, void*, int*, void*, int*) = nullptr;
    // The parameter block is always 16 bytes; the result is the server's, or 0 on failure rather
    // than -1.
    int (*ZorCamTele)(int, int, zor::TZorTeleFunction, const unsigned char*) = nullptr;
    int (*ExtPultSwitchCam)(int, int) = nullptr;
    int (*AvtoDetect)(const char*, int, const int*, int, int) = nullptr;
    // Beyond the vocabulary: the archive opening of one server alone, and the mark of a
    // server whose information is being loaded.
    int (*Arch_OpenAt)(int, int) = nullptr;
    // Like Arch_GetInfo, but for a single server index, so the caller never waits on the others.
    int (*Arch_GetInfoAt)(int, int, double*, double*) = nullptr;
    // A marked server is skipped by the all-server archive calls until the mark is cleared with
    // false.
    int (*SetServerLoading)(int, bool) = nullptr;
};

// The in-process protocol client, every entry filled.
ZorClientEntries InProcessZorClientEntries();
