// The platform query: the probe of the system management library, asked
// with AutoPlay switched off, its answer copied into the platform state.
#include "common/Trace.h"
#include "platform/system/Modules.h"
#include "platform/text/OutsideText.h"
#include "runner/AutoPlay.h"
#include "runner/PackageRunner.h"
#include "runner/PayloadHelpers.h"
#include "runner/PlatformTexts.h"
#include "runner/PmInfoProbe.h"

using namespace platformtext;

namespace {

CString TextOf(const char* pText) { return CString(pText ? MultiByteToWString(pText) : std::wstring()); }

// Asks the probe between switching AutoPlay off and putting it back; the
// restorer and the module folder's reset also run when the probe throws.
int ProbeWithoutAutoPlay(PmInfo*& pInfo) {
  struct ModuleFolderReset {
    ~ModuleFolderReset() { platform::SetDllDirectory(nullptr); }
  } folderReset;
  SaveAutoPlay();
  AutoPlayRestorer restorer;
  DisableAutoPlay();
  return CallPmInfoProbe(kPmInfoMode, &pInfo);
}

}  // namespace

bool PackageRunner::QueryPmInfo(PlatformState& state, std::wstring strFolder) {
  TraceScope trace(platformscope::kQueryPmInfo, GetTraceSinks());
  platform::SetDllDirectory((strFolder + kProbeModuleSubfolder).c_str());
  trace.Log(kLevelAlways, std::wstring(kModuleFolderSetText));
  PmInfo* pInfo = nullptr;
  int nResult = ProbeWithoutAutoPlay(pInfo);
  if (nResult != 0 || !pInfo) {
    trace.Log(kLevelAlways, std::wstring(kQueryFailedText));
    return false;
  }
  trace.Log(kLevelAlways, std::wstring(kQueryAnsweredText));
  // A step of the probe that failed may have left a flag at its default.
  // The probe's texts come from the platform and the firmware: escaped
  // before they go into a log line.
  if (pInfo->m_nStatus == -1)
    trace.Log(kLevelError, kStepFailedText + platform::EscapeOutsideText(TextOf(pInfo->m_pszError).Str()));
  state.m_bValid = 1;
  state.m_strName = TextOf(pInfo->m_pszName);
  trace.Log(kLevelAlways, kNameText + platform::EscapeOutsideText(state.m_strName.Str()));
  state.m_strDetail = TextOf(pInfo->m_pszPath);
  trace.Log(kLevelAlways, kDetailText + platform::EscapeOutsideText(state.m_strDetail.Str()));
  state.m_nProbeFlag = pInfo->m_bStateOk ? 1 : 0;
  state.m_nKind = pInfo->m_nKind;
  state.m_strStatus = pInfo->m_nStatus == 0 ? kStatusAnswered : kStatusFailed;
  trace.Log(kLevelAlways, std::wstring(kStateTakenText));
  return true;
}
