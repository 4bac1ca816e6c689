/*
 * Finds the common application-data folder and opens the program's sub-folders below it through
 * platform::OpenTrustedFolder, reporting any folder that the trust check refuses. A refusal goes
 * to the trace log every time, but it goes to standard error only when its formatted line differs
 * from the last one printed, and g_bRefusalTold records that a line was printed.
 * IsProgramDataFolder compares canonical paths, so paths spelled differently that lead into the
 * same data tree are still recognised.
 */
#include "common/DataFolders.h"

#include <cstdio>

#include "common/HelperTexts.h"
#include "common/Trace.h"
#include "platform/system/PrivateFiles.h"
#include "platform/windows/CString.h"
#include "platform/windows/KnownFolders.h"
#include "platform/text/TextCodec.h"
#include "platform/text/OutsideText.h"

using namespace helpertext;

namespace {
// Set once a refusal line has reached standard error, and never cleared.
bool g_bRefusalTold = false;
}  // namespace

bool DataFolderRefusalTold() { return g_bRefusalTold; }

void ReportFolderRefusal(const platform::FolderRefusal& refusal) {
  CString strLine;
  // Only a foreign owner adds the owner id; writable-by-others has its own text, and every other
  // trust value falls to the shared-folder text.
  switch (refusal.nTrust) {
    case platform::FolderTrust::ForeignOwner:
      strLine.Format(kRefusedForeignFormat, refusal.sFolder.c_str(), refusal.nOwner);
      break;
    case platform::FolderTrust::OthersCanWrite:
      strLine.Format(kRefusedWritableFormat, refusal.sFolder.c_str());
      break;
    default:
      strLine.Format(kRefusedSharedFormat, refusal.sFolder.c_str());
      break;
  }
  TraceScope trace(kScopeDataFolder, GetTraceSinks());
  trace.Log(kLevelError, strLine);
  // Each caller on the way to the data asks again; the user reads it once.
  static std::wstring sLastTold;
  if (sLastTold == strLine.Str()) return;
  sLastTold = strLine.Str();
  g_bRefusalTold = true;
  // The folder comes from the environment: its control characters are escaped.
  std::string sLine = platform::EscapeOutsideText(platform::WideToUtf8(strLine.Str()));
  // Mid-sentence after the program's name, as the other lines there read.
  if (!sLine.empty() && sLine[0] >= 'A' && sLine[0] <= 'Z') sLine[0] = static_cast<char>(sLine[0] - 'A' + 'a');
  sLine = kConsolePrefix + sLine + "\n";
  std::fputs(sLine.c_str(), stderr);
  std::fflush(stderr);
}

std::wstring GetCommonAppDataFolder() {
  wchar_t szPath[platform::kMaxPath] = {};
  // A nonzero result is failure; the platform keeps the refusal apart, and an empty folder name
  // there means a plain failure with nothing to report.
  if (platform::GetFolderPath(platform::kCsidlCommonAppData | platform::kCsidlFlagCreate, szPath) != 0) {
    if (!platform::GetFolderPathRefusal().sFolder.empty()) ReportFolderRefusal(platform::GetFolderPathRefusal());
    return std::wstring();
  }
  return szPath;
}

bool OpenDataFolder(const std::wstring& sSub, platform::HeldFolder& cursor, std::wstring& sFolder) {
  const std::wstring sCommon = GetCommonAppDataFolder();
  if (sCommon.empty()) return false;
  platform::FolderRefusal refusal;
  if (!platform::OpenTrustedFolder(sCommon, sSub, 0755, cursor, refusal)) {
    if (!refusal.sFolder.empty()) ReportFolderRefusal(refusal);
    return false;
  }
  sFolder = sCommon;
  // A separator is added only when one is missing, so the root "/" plus "logs" gives "/logs".
  if (sFolder.back() != L'/') sFolder += L'/';
  sFolder += sSub;
  return true;
}

bool IsProgramDataFolder(const std::wstring& sPath) {
  std::wstring sFolder, sData;
  if (!platform::GetCanonicalPath(sPath, sFolder) || !platform::GetCanonicalPath(GetCommonAppDataFolder(), sData)) {
    return false;
  }
  if (sFolder == sData) return true;
  // When the data folder is the root itself, the prefix stays "/" rather than becoming "//".
  const std::wstring sPrefix = sData == L"/" ? sData : sData + L"/";
  if (sFolder.compare(0, sPrefix.size(), sPrefix) != 0) return false;
  // With no later separator, find returns npos, the length wraps to a huge value, and substr cuts
  // the child at the end of the string.
  const std::wstring sChild = sFolder.substr(sPrefix.size(), sFolder.find(L'/', sPrefix.size()) - sPrefix.size());
  const std::wstring sName = helpertext::kProgramDataName;
  // The child must be the program name exactly or start with the name plus a hyphen, so a sibling
  // named with the name plus other letters does not match.
  return sChild == sName || sChild.compare(0, sName.size() + 1, sName + L"-") == 0;
}
