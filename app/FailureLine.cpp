#include "app/FailureLine.h"

#include <cstdio>

#include "app/AppTexts.h"
#include "platform/Interrupts.h"
#include "platform/OutsideText.h"
#include "platform/TextCodec.h"
#include "runner/PackageRunner.h"

namespace {

std::string Narrow(const std::wstring& sText) { return platform::WideToUtf8(sText); }

// What failed, and whether the failing step's own error belongs after it:
// a run stopped from outside, a refused request or an installer that ran
// has no step error to add.
std::string FailureReason(const PackageRunner& runner, bool& bStepError) {
  using namespace apptext;
  using End = PackageRunner::InstallerEnd;
  bStepError = false;
  if (runner.m_nInterruptSignal != 0) return kInterruptedReason + Narrow(platform::InterruptName(runner.m_nInterruptSignal));
  if (runner.m_bPackageBusy) return kBusyReason;
  if (runner.m_bCommandLineInvalid || runner.m_behavior.empty()) return kInvalidReason;
  if (runner.m_bUnsupported) return kUnsupportedReason;
  bStepError = true;
  if (runner.m_bNotApplicable) return kNotApplicableReason;
  if (runner.m_bInvalidPath) return kPathReason;
  if (runner.m_bExtractFailed) return kExtractReason;
  bStepError = false;
  switch (runner.m_installerEnd) {
    case End::NotStarted:
      return runner.m_installerStartError.empty() ? std::string(kLaunchReason)
                                                  : kNotStartedReason + Narrow(runner.m_installerStartError);
    case End::StillRunning: {
      char szReason[128];
      std::snprintf(szReason, sizeof szReason, kStillRunningFormat, runner.m_nInstallerTimeoutSeconds);
      return szReason;
    }
    case End::Exited:
      return kExitedReason + std::to_string(runner.m_nExitCode);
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
    char szDetail[1024];
    std::snprintf(szDetail, sizeof szDetail, apptext::kFailedDetailFormat,
                  Narrow(platform::EscapeOutsideText(runner.m_failedStepError)).c_str());
    sDetail = szDetail;
  }
  char szResult[256];
  std::snprintf(szResult, sizeof szResult, apptext::kResultFormat, Narrow(runner.m_resultCategory).c_str(), nCode);
  std::string sPlace;
  if (runner.m_logFilePath.empty()) {
    sPlace = apptext::kNoLogPlaceText;
  } else {
    sPlace.resize(runner.m_logFilePath.size() * 4 + 64);
    sPlace.resize(static_cast<std::size_t>(std::snprintf(&sPlace[0], sPlace.size(), apptext::kLogPlaceFormat,
                                                         Narrow(runner.m_logFilePath).c_str())));
  }
  std::string sLine(sReason.size() + sDetail.size() + sPlace.size() + 128, '\0');
  sLine.resize(static_cast<std::size_t>(std::snprintf(&sLine[0], sLine.size(), apptext::kFailedFormat,
                                                      sReason.c_str(), sDetail.c_str(), szResult, sPlace.c_str())));
  return sLine;
}
