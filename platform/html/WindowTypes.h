// The window-system values the HTML dialogs use: message and key codes,
// show commands, window-menu commands, message-box types and answers. The
// numbers are the ones the dialog code compares with, so they keep their
// usual values; nothing here talks to a window system.
#pragma once

#include <cstdint>

#include "platform/windows/MessageBox.h"

namespace platform {

using HRESULT = long;
using UINT = unsigned;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005L);

// Messages.
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_SYSCOMMAND = 0x0112;

// Virtual keys.
constexpr UINT VK_BACK = 0x08;
constexpr UINT VK_RETURN = 0x0D;
constexpr UINT VK_ESCAPE = 0x1B;
constexpr UINT VK_F5 = 0x74;
constexpr UINT VK_BROWSER_BACK = 0xA6;

// Show commands.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOW = 5;
constexpr int SW_RESTORE = 9;

// Window-menu commands: sizing from each edge, moving, and the usual rest.
constexpr UINT SC_SIZE = 0xF000;
constexpr UINT SC_MOVE = 0xF010;
constexpr UINT SC_MINIMIZE = 0xF020;
constexpr UINT SC_MAXIMIZE = 0xF030;
constexpr UINT SC_CLOSE = 0xF060;
constexpr UINT SC_RESTORE = 0xF120;
// The move that a mouse press on the caption starts (SC_MOVE by mouse).
constexpr UINT SC_DRAGMOVE = 0xF011;

// Message-box types and answers (platform/windows/MessageBox.h), under the names
// the dialog code uses; the answers are also the dialogs' results.
constexpr UINT MB_OK = kMbOk;
constexpr UINT MB_ICONERROR = kMbIconError;
constexpr UINT MB_ICONWARNING = kMbIconWarning;
constexpr int IDOK = kIdOk;
constexpr int IDCANCEL = kIdCancel;
constexpr int IDABORT = kIdAbort;
constexpr int IDRETRY = kIdRetry;
constexpr int IDIGNORE = kIdIgnore;
constexpr int IDYES = kIdYes;
constexpr int IDNO = kIdNo;

}  // namespace platform
