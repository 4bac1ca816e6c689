// The console of the parent process. Here it is the standard output the
// program inherited: attaching and detaching change nothing, the stream is
// never closed (later output still goes there), and no key press is posted
// to any window.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

constexpr std::uint32_t kAttachParentProcess = 0xFFFFFFFF;

// Always succeeds: the inherited standard output is the console.
bool AttachConsole(std::uint32_t dwProcessId);
// The stream console text is written to: the standard output.
std::FILE* OpenConsoleOutput();
// Flushes what was written; the stream stays open.
void CloseConsoleOutput(std::FILE* pStream);
bool FreeConsole();
// Writes wide text to the console stream as UTF-8; false when it fails.
bool WriteConsoleText(std::FILE* pStream, const std::wstring& sText);
// Nothing to do: a shell that started the program gets its prompt back by
// itself.
void PostEnterToParentConsole();

}  // namespace platform
