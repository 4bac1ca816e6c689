// Placeholder bodies until the payload run lands.
#include "runner/PackageRunner.h"

void PackageRunner::Run() { m_bRunFailed = true; }
void PackageRunner::RunPayload(const std::wstring*) { m_bRunFailed = true; }
CString PackageRunner::GetFallbackFolder() { return CString(); }
CString PackageRunner::CreateTempFolder() { return CString(); }
bool PackageRunner::ExtractPayload(CString) { m_bExtractFailed = true; return false; }
void PackageRunner::RemoveExtractedFolder() {}
bool PackageRunner::ShellOpen(const wchar_t*, const wchar_t*, const wchar_t*) { return false; }
