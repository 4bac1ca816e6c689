// Message boxes: a text, a caption, an icon kind and buttons, answered with
// the button chosen.
//
// A box goes on screen only through an on-screen host that registers
// itself (SetMessageBoxHost), and never in an unattended run. Otherwise it
// is shown as text: one line with its caption, icon kind and text on
// standard error and, through the logger the program registers, in the
// program's log; it is answered at once with its first button, so a box
// never waits for a person. Every box shown as text is also appended to
// the transcript messageboxes.txt in the machine profile folder (layout in
// docs/machine-profile.md), where tests read what was shown. Owner windows
// are accepted and not used.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

using WindowHandle = void*;

// Button sets (the low four bits of the type).
constexpr std::uint32_t kMbOk = 0x0;
constexpr std::uint32_t kMbOkCancel = 0x1;
constexpr std::uint32_t kMbAbortRetryIgnore = 0x2;
constexpr std::uint32_t kMbYesNoCancel = 0x3;
constexpr std::uint32_t kMbYesNo = 0x4;
constexpr std::uint32_t kMbRetryCancel = 0x5;
// Icon kinds (bits 4 to 7 of the type).
constexpr std::uint32_t kMbIconError = 0x10;
constexpr std::uint32_t kMbIconQuestion = 0x20;
constexpr std::uint32_t kMbIconWarning = 0x30;
constexpr std::uint32_t kMbIconInformation = 0x40;

// Answers: the button chosen.
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kIdAbort = 3;
constexpr int kIdRetry = 4;
constexpr int kIdIgnore = 5;
constexpr int kIdYes = 6;
constexpr int kIdNo = 7;

constexpr const char* kMessageBoxTranscriptFile = "messageboxes.txt";

// Shows the box and returns the answer.
int MessageBox(WindowHandle hOwner, const wchar_t* pText, const wchar_t* pCaption, std::uint32_t nType);

// The on-screen host: shows a box and returns the button chosen. Null (the
// default) means no host: every box is shown as text.
using MessageBoxHost = int (*)(WindowHandle hOwner, const std::wstring& sText, const std::wstring& sCaption,
                               std::uint32_t nType);
void SetMessageBoxHost(MessageBoxHost pHost);
// An unattended run shows every box as text, host or not.
void SetMessageBoxesUnattended(bool bUnattended);
// Receives the line of a box shown as text, for the program's log.
using MessageBoxLogger = void (*)(const std::wstring& sLine);
void SetMessageBoxLogger(MessageBoxLogger pLogger);

}  // namespace platform
