#pragma once
// The Windows message, notification and flag values the dialogs are written against. They
// keep their Windows numbers because the dialogs' own messages (WM_USER+n, tray mouse
// messages) are defined in those terms.
namespace ui {

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDRETRY = 4;

constexpr int BN_CLICKED = 0;
constexpr int CBN_SELCHANGE = 1;
constexpr int LBN_SELCHANGE = 1;
constexpr int CLBN_CHKCHANGE = 40;
constexpr int EN_CHANGE = 0x0300;
constexpr int NM_CLICK = -2;
constexpr int NM_DBLCLK = -3;
constexpr int NM_RCLICK = -5;

constexpr unsigned WM_USER = 0x0400;
constexpr unsigned WM_LBUTTONDBLCLK = 0x0203;
constexpr unsigned WM_RBUTTONDOWN = 0x0204;

// Slider scroll codes.
constexpr int SB_LINELEFT = 0;
constexpr int SB_LINERIGHT = 1;
constexpr int SB_PAGELEFT = 2;
constexpr int SB_PAGERIGHT = 3;
constexpr int SB_THUMBPOSITION = 4;
constexpr int SB_THUMBTRACK = 5;
constexpr int SB_LEFT = 6;
constexpr int SB_RIGHT = 7;
constexpr int SB_ENDSCROLL = 8;

constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_OKCANCEL = 0x1;
constexpr unsigned MB_RETRYCANCEL = 0x5;
constexpr unsigned MB_ICONWARNING = 0x30;
constexpr unsigned MB_TYPEMASK = 0xF;

constexpr unsigned LVIS_FOCUSED = 0x1;
constexpr unsigned LVIS_SELECTED = 0x2;
constexpr unsigned LVS_EX_GRIDLINES = 0x1;
constexpr unsigned LVS_EX_FULLROWSELECT = 0x20;
constexpr int LVCFMT_LEFT = 0;

constexpr unsigned TPM_LEFTALIGN = 0x0;
constexpr unsigned TPM_LEFTBUTTON = 0x0;
constexpr unsigned TPM_RIGHTALIGN = 0x8;
constexpr unsigned TPM_HORNEGANIMATION = 0x800;

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_RESTORE = 9;

}  // namespace ui
