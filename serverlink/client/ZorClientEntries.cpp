/*
 * Builds the table of entry points for the in-process protocol client by pointing each member of
 * ZorClientEntries at the ZorClient_ function of the same name. The table is plain data: a caller
 * that holds it reaches every client function through these pointers alone, so a caller written
 * against the table runs unchanged whether the entries come from here or from any other filling of
 * the same struct. Every member declared in ZorClientEntries.h is assigned here, so no entry of
 * this table is left null. Each call builds and returns a fresh table by value, with no state kept
 * between calls.
 */
#include "serverlink/client/ZorClientEntries.h"

#include "serverlink/client/ZorClient.h"
#include "serverlink/client/ZorClientFunctions.h"

ZorClientEntries InProcessZorClientEntries() {
    ZorClientEntries e;
    e.OpenServer = ZorClient_OpenServer;
    e.OpenServerEx = ZorClient_OpenServerEx;
    e.CloseAll = ZorClient_CloseAll;
    e.Data = ZorClient_Data;
    e.RepairConnection = ZorClient_RepairConnection;
    e.State = ZorClient_State;
    e.WD = ZorClient_WD;
    e.WDOfServer = ZorClient_WDOfServer;
    e.OperatorAns = ZorClient_OperatorAns;
    e.GetAlarmInfo = ZorClient_GetAlarmInfo;
    e.SetExternalEvent = ZorClient_SetExternalEvent;
    e.SetExternalEvent_X = ZorClient_SetExternalEvent_X;
    e.GetDMCamStatus = ZorClient_GetDMCamStatus;
    e.SetDMCamStatus = ZorClient_SetDMCamStatus;
    e.SetPointOfInterest = ZorClient_SetPointOfInterest;
    e.SetOperator = ZorClient_SetOperator;
    e.Action = ZorClient_Action;
    e.SetFastDigitCam = ZorClient_SetFastDigitCam;
    e.GetRealSerialAJPG = ZorClient_GetRealSerialAJPG;
    e.GetRealSerialAJPG_Ex = ZorClient_GetRealSerialAJPG_Ex;
    // The two-argument overload of ZorClient_GetCamsStatus is chosen here, because the member's
    // pointer type takes only a server and a status block.
    e.GetCamsStatus = ZorClient_GetCamsStatus;
    // Same function name as the line above, but the member's three-argument pointer type selects
    // the overload that also fills the second status part, keeping at most
    // kCamsStatusSecondPartBytes of it.
    e.GetCamsStatusWithSecondPart = ZorClient_GetCamsStatus;
    e.GetProtocolEvent = ZorClient_GetProtocolEvent;
    e.ReadIndexDia = ZorClient_ReadIndexDia;
    e.ProtocolItemCount = ZorClient_ProtocolItemCount;
    e.ProtocolGetStartItem = ZorClient_ProtocolGetStartItem;
    e.ProtocolRead = ZorClient_ProtocolRead;
    e.BeginCamSet = ZorClient_BeginCamSet;
    e.EndCamSet = ZorClient_EndCamSet;
    e.GetRunConfig = ZorClient_GetRunConfig;
    e.ReadConfig = ZorClient_ReadConfig;
    e.ReadMask = ZorClient_ReadMask;
    e.WriteConfig = ZorClient_WriteConfig;
    e.WriteMask = ZorClient_WriteMask;
    e.ReadCamProgram = ZorClient_ReadCamProgram;
    e.WriteCamProgram = ZorClient_WriteCamProgram;
    e.ReadCamCruise = ZorClient_ReadCamCruise;
    e.WriteCamCruiseCurrent = ZorClient_WriteCamCruiseCurrent;
    e.DeleteConfig = ZorClient_DeleteConfig;
    e.WriteCamParamToCurrentConfig = ZorClient_WriteCamParamToCurrentConfig;
    e.ReadCamCurrentParam = ZorClient_ReadCamCurrentParam;
    e.ReadCamName = ZorClient_ReadCamName;
    e.ReadShedule = ZorClient_ReadShedule;
    e.WriteShedule = ZorClient_WriteShedule;
    e.Arch_Open = ZorClient_Arch_Open;
    e.Arch_Close = ZorClient_Arch_Close;
    e.Arch_GetInfo = ZorClient_Arch_GetInfo;
    e.Arch_GetCurrent = ZorClient_Arch_GetCurrent;
    e.Arch_FindData = ZorClient_Arch_FindData;
    e.Arch_ReadNextAJPG = ZorClient_Arch_ReadNextAJPG;
    e.Arch_ReadPrevAJPG = ZorClient_Arch_ReadPrevAJPG;
    e.ZorCamTele = ZorClient_ZorCamTele;
    e.ExtPultSwitchCam = ZorClient_ExtPultSwitchCam;
    e.AvtoDetect = ZorClient_AvtoDetect;
    // These three go past the vocabulary's order and let a caller open or query one server's
    // archive, or mark it as loading, without touching the others.
    e.Arch_OpenAt = ZorClient_Arch_OpenAt;
    e.Arch_GetInfoAt = ZorClient_Arch_GetInfoAt;
    e.SetServerLoading = ZorClient_SetServerLoading;
    // Returned by value, so a caller may keep its own copy and reassign single entries without
    // affecting later calls.
    return e;
}
