/*
 * Keeps the current user's AutoPlay value across the platform query, with g_savedAutoPlay as the
 * only state the three functions share. The calls must come as SaveAutoPlay, DisableAutoPlay, then
 * RestoreAutoPlay (directly or through AutoPlayRestorer). Save creates the key when it is missing,
 * because DisableAutoPlay and RestoreAutoPlay only open it. Each failure is logged and ends the
 * call without telling the caller.
 */
#include "runner/AutoPlay.h"

#include "common/Trace.h"
#include "platform/errors/ErrorCodes.h"
#include "platform/windows/Registry.h"
#include "runner/PlatformTexts.h"

using namespace platformtext;

SavedAutoPlay g_savedAutoPlay;
const wchar_t* const g_autoPlayKeyPath = kAutoPlayKeyPath;

namespace {

// The first read's buffer: AutoPlay's value is a 4-byte number. A larger
// value is read again at the size it has, so that whatever was there is
// put back as it was rather than deleted.
constexpr std::uint32_t kFirstReadSize = 4096;

}  // namespace

void SaveAutoPlay() {
  TraceScope trace(platformscope::kSaveAutoPlay, GetTraceSinks());
  // Cleared first, so a failed create or read leaves m_bSaved false and RestoreAutoPlay deletes
  // the value rather than writing back one saved by an earlier call.
  g_savedAutoPlay = SavedAutoPlay();
  platform::RegistryKey hKey = 0;
  std::uint32_t dwDisposition = 0;
  if (platform::RegCreateKeyEx(platform::kHKeyCurrentUser, g_autoPlayKeyPath, platform::kRegOptionVolatile,
                               platform::kKeyQueryValue, &hKey, &dwDisposition) != 0) {
    trace.Log(kLevelAlways, std::wstring(kSaveFailedText));
    return;
  }
  std::uint32_t dwType = 0;
  std::uint32_t cbData = kFirstReadSize;
  std::string sData(cbData, '\0');
  std::int32_t nResult = platform::RegQueryValueEx(hKey, kAutoPlayValueName, nullptr, &dwType,
                                                   reinterpret_cast<unsigned char*>(&sData[0]), &cbData);
  // The value may change between the reads; a few tries, then it is left.
  for (int nTry = 0; nTry < 3 && nResult == static_cast<std::int32_t>(platform::kErrorMoreData); ++nTry) {
    // cbData now holds the size the value needs, e.g. 5000 for a 5000-byte value, and the buffer
    // grows to it; there are at most four reads in all.
    sData.assign(cbData, '\0');
    nResult = platform::RegQueryValueEx(hKey, kAutoPlayValueName, nullptr, &dwType,
                                        reinterpret_cast<unsigned char*>(&sData[0]), &cbData);
  }
  if (nResult == 0) {
    // On success cbData is the number of bytes actually read: a 4-byte number read into the
    // 4096-byte buffer trims sData to 4.
    sData.resize(cbData);
    g_savedAutoPlay = SavedAutoPlay{true, dwType, sData};
  }
  platform::RegCloseKey(hKey);
}

void DisableAutoPlay() {
  TraceScope trace(platformscope::kDisableAutoPlay, GetTraceSinks());
  platform::RegistryKey hKey = 0;
  if (platform::RegOpenKeyEx(platform::kHKeyCurrentUser, g_autoPlayKeyPath, 0, platform::kKeyAllAccess, &hKey) != 0) {
    trace.Log(kLevelAlways, std::wstring(kDisableFailedText));
    return;
  }
  const std::uint32_t dwOff = 1;
  platform::RegSetValueEx(hKey, kAutoPlayValueName, platform::kRegDword, reinterpret_cast<const unsigned char*>(&dwOff),
                          sizeof(dwOff));
  platform::RegCloseKey(hKey);
}

void RestoreAutoPlay() {
  TraceScope trace(platformscope::kRestoreAutoPlay, GetTraceSinks());
  platform::RegistryKey hKey = 0;
  if (platform::RegOpenKeyEx(platform::kHKeyCurrentUser, g_autoPlayKeyPath, 0, platform::kKeyAllAccess, &hKey) != 0) {
    trace.Log(kLevelAlways, std::wstring(kRestoreOpenFailedText));
    return;
  }
  if (g_savedAutoPlay.m_bSaved) {
    const std::string& sData = g_savedAutoPlay.m_sData;
    // The type and bytes go back exactly as they were read; a failed write is only logged.
    if (platform::RegSetValueEx(hKey, kAutoPlayValueName, g_savedAutoPlay.m_nType,
                                reinterpret_cast<const unsigned char*>(sData.data()),
                                static_cast<std::uint32_t>(sData.size())) != 0) {
      trace.Log(kLevelAlways, std::wstring(kRestoreWriteFailedText));
    }
  } else {
    // With nothing saved, the value DisableAutoPlay wrote is removed; the result of the delete is
    // not checked.
    platform::RegDeleteValue(hKey, kAutoPlayValueName);
  }
  platform::RegCloseKey(hKey);
}
