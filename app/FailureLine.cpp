#include "app/FailureLine.h"

#include <cstdio>

#include "app/AppTexts.h"
#include "platform/system/Interrupts.h"
#include "platform/text/OutsideText.h"
#include "platform/text/TextCodec.h"
#include "runner/PackageRunner.h"

namespace {

// Every text of the line but its own formats comes from outside (the
// package's descriptions, the command line, the system): its control
// characters are escaped, so none can forge or hide a line of the console.
std::string Narrow(const std::wstring& sText) { return platform::WideToUtf8(platform::EscapeOutsideText(sText)); }

const char* Arg(const std::string& sText) { return sText.c_str(); }
int Arg(int nValue) { return nValue; }

// One of the line's fixed formats filled whole, however long the texts.
template <typename... Args>
std::string Format(const char* pFormat, const Args&... args) {
  const int nLength = std::snprintf(nullptr, 0, pFormat, Arg(args)...);
  if (nLength <= 0) return std::string();
  std::string sText(static_cast<std::size_t>(nLength) + 1, '\0');
  std::snprintf(&sText[0], sText.size(), pFormat, Arg(args)...);
  sText.resize(static_cast<std::size_t>(nLength));
  return sText;
}

// Which part of the applicability check did not match: only a check that
// could not be made has an error of its own to add.
std::string NotApplicableDetail(const PackageRunner& runner) {
  using namespace apptext;
  using Miss = PackageRunner::ApplicabilityMiss;
  switch (runner.m_applicabilityMiss) {
    case Miss::System:
      return kSystemMissText;
    case Miss::OperatingSystem:
      return kOsMissText;
    case Miss::Language:
      return kLanguageMissText;
    case Miss::CheckFailed:
      return runner.m_failedStepError.empty() ? std::string(kCheckFailedText)
                                              : Format(kCheckFailedFormat, Narrow(runner.m_failedStepError));
    case Miss::None:
      break;
  }
  return std::string();
}

// What failed, and whether the failing step's own error belongs after it:
// a run stopped from outside, a refused request or an installer that ran
// has no step error to add.
std::string FailureReason(const PackageRunner& runner, bool& bStepError) {
  using namespace apptext;
  using End = PackageRunner::InstallerEnd;
  bStepError = false;
  if (runner.m_nInterruptSignal != 0)
    return kInterruptedReason + Narrow(platform::InterruptName(runner.m_nInterruptSignal));
  if (runner.m_bPackageLockRefused) {
    bStepError = true;
    return kLockRefusedReason;
  }
  if (runner.m_bPackageBusy) return kBusyReason;
  if (!runner.m_commandListFailure.empty()) return kListReason + Narrow(runner.m_commandListFailure);
  if (runner.m_bCommandLineInvalid || runner.m_behavior.empty()) return kInvalidReason;
  if (runner.m_bUnsupported) return kUnsupportedReason;
  if (runner.m_bNotApplicable) {
    const std::string sMiss = NotApplicableDetail(runner);
    return sMiss.empty() ? std::string(kNotApplicableReason)
                         : kNotApplicableReason + Format(kFailedDetailFormat, sMiss);
  }
  bStepError = true;
  if (runner.m_bInvalidPath) return kPathReason;
  if (runner.m_bPackageDamaged) return kDamagedReason;
  if (runner.m_bExtractFailed) return kExtractReason;
  bStepError = false;
  switch (runner.m_installerEnd) {
    case End::NotStarted:
      return runner.m_installerStartError.empty() ? std::string(kLaunchReason)
                                                  : kNotStartedReason + Narrow(runner.m_installerStartError);
    case End::StillRunning:
      return Format(kStillRunningFormat, static_cast<int>(runner.m_nInstallerTimeoutSeconds));
    case End::Exited:
      return kExitedReason + std::to_string(runner.m_nExitCode);
    case End::NoCommand:
      bStepError = true;
      return kNoCommandReason;
    case End::NotRun:
      break;
  }
  if (runner.m_bLaunchFailed) return kLaunchReason;
  bStepError = true;
  return kRunReason;
}

}  // namespace

std::string FailureLine(const PackageRunner& runner, int nCode) {
  bool bStepError = false;
  const std::string sReason = FailureReason(runner, bStepError);
  std::string sDetail;
  if (bStepError && !runner.m_failedStepError.empty()) {
    sDetail = Format(apptext::kFailedDetailFormat, Narrow(runner.m_failedStepError));
  }
  // Whoever extracted into a folder of theirs learns whether it is whole.
  if (!runner.m_extractionOutcome.empty())
    sDetail += Format(apptext::kFolderOutcomeFormat, Narrow(runner.m_extractionOutcome));
  const std::string sResult = Format(apptext::kResultFormat, Narrow(runner.m_resultCategory), nCode);
  const std::string sPlace = runner.m_logFilePath.empty()
                                 ? std::string(apptext::kNoLogPlaceText)
                                 : Format(apptext::kLogPlaceFormat, Narrow(runner.m_logFilePath));
  return Format(apptext::kFailedFormat, sReason, sDetail, sResult, sPlace);
}
