// The program's entry. The runner is built first, here rather than during
// static initialisation, so that a package whose descriptions do not load
// ends with a message and a fixed status instead of an abort. Then the
// application runs; its result code becomes the exit status.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <unistd.h>

#include "app/AppTexts.h"
#include "app/ExitStatus.h"
#include "app/UpdateApp.h"
#include "common/Trace.h"
#include "package/XmlDocument.h"
#include "platform/Interrupts.h"
#include "platform/ResourceBlock.h"
#include "platform/TextCodec.h"
#include "runner/PackageRunner.h"
#include "runner/RunnerNames.h"

namespace {

void ReportNotStarted(const std::string& sReason) {
  if (!platform::OwnResourceBlock()) {
    std::fprintf(stderr, platform::OwnResourceBlockDamaged() ? apptext::kDamagedPackageFormat : apptext::kNoPackageFormat,
                 platform::OwnResourceBlockError().c_str());
  } else {
    std::fprintf(stderr, apptext::kCannotStartFormat, sReason.c_str());
  }
}

PackageRunner* StartRunner() {
  try {
    return &GetPackageRunner();
  } catch (const XmlException& exception) {
    ReportNotStarted(exception.GetMessage());
  } catch (const std::exception& exception) {
    ReportNotStarted(exception.what());
  }
  return nullptr;
}

void LogExitStatus(int nStatus, int nCode) {
  TraceScope trace(apptext::kScopeMain, GetTraceSinks());
  trace.Log(kLevelAlways, apptext::kExitStatusText + std::to_wstring(nStatus) + apptext::kExitCodeText +
                              std::to_wstring(nCode));
}

bool IsFailure(const PackageRunner& runner) {
  // A refused request has already said why, before its help.
  if (runner.m_behavior == runnername::kCapabilityBehavior || runner.m_bRefusalShown) return false;
  return runner.m_resultCategory != runnername::kSuccessCategory &&
         runner.m_resultCategory != runnername::kRebootCategory;
}

std::string FailureReason(const PackageRunner& runner, int nCode) {
  using namespace apptext;
  if (runner.m_nInterruptSignal != 0) {
    return kInterruptedReason + platform::WideToUtf8(platform::InterruptName(runner.m_nInterruptSignal));
  }
  if (runner.m_bPackageBusy) return kBusyReason;
  if (runner.m_bCommandLineInvalid || runner.m_behavior.empty()) return kInvalidReason;
  if (runner.m_bUnsupported) return kUnsupportedReason;
  if (runner.m_bNotApplicable) return kNotApplicableReason;
  if (runner.m_bInvalidPath) return kPathReason;
  if (runner.m_bPackageDamaged) return kDamagedReason;
  if (runner.m_bExtractFailed) return kExtractReason;
  if (runner.m_bLaunchFailed) return kLaunchReason;
  if (runner.m_bRunFailed) return kRunReason;
  return kResultReason + std::to_string(nCode);
}

// A failed run tells the shell why, even when it runs silently: the log
// that holds the details is UTF-16 and may be anywhere.
void ReportFailure(const PackageRunner& runner, int nCode) {
  if (!IsFailure(runner)) return;
  // A run stopped from outside or never started has no error of its own.
  const bool bOwnFailure = runner.m_nInterruptSignal == 0 && !runner.m_bPackageBusy;
  const std::wstring sDetail = bOwnFailure ? LastTraceError() : std::wstring();
  char szDetail[512] = "";
  if (!sDetail.empty()) {
    std::snprintf(szDetail, sizeof szDetail, apptext::kFailedDetailFormat, platform::WideToUtf8(sDetail).c_str());
  }
  char szPlace[4096];
  if (runner.m_logFilePath.empty()) {
    std::snprintf(szPlace, sizeof szPlace, "%s", apptext::kNoLogPlaceText);
  } else {
    std::snprintf(szPlace, sizeof szPlace, apptext::kLogPlaceFormat, platform::WideToUtf8(runner.m_logFilePath).c_str());
  }
  std::fprintf(stderr, apptext::kFailedFormat, FailureReason(runner, nCode).c_str(), szDetail, szPlace);
  std::fflush(stderr);
}

// The ending of a run stopped by a signal, on whichever thread noticed it
// first: the runner's lines and folders, the usual last line, the console
// line, then the process ends at once (the other thread is still busy).
void EndInterruptedRun(int nSignal) {
  PackageRunner& runner = GetPackageRunner();
  runner.EndInterrupted(nSignal);
  const int nCode = runner.LookupResult();
  const int nStatus = ToExitStatus(nCode);
  LogExitStatus(nStatus, nCode);
  ReportFailure(runner, nCode);
  std::fflush(stdout);
  _exit(nStatus);
}

}  // namespace

int main() {
  // Before anything else: later, the path that started the program may name
  // another file.
  platform::HoldOwnImage();
  // The head (image and block: every piece of code the package carries) is
  // checked before anything reads a resource, writes a file or starts a
  // program; the payload is checked while it is extracted, before anything
  // it holds can start.
  if (!platform::OwnResourceBlock()) {
    ReportNotStarted(std::string());
    return kExitStatusNotStarted;
  }
  PackageRunner* pRunner = StartRunner();
  if (!pRunner) return kExitStatusNotStarted;
  platform::CatchInterrupts(&EndInterruptedRun);
  int nCode = 0;
  bool bNoWindow = false;
  {
    UpdateApp app(*pRunner);
    nCode = platform::RunApplication(app);
    bNoWindow = app.NoWindowShown();
  }
  platform::BeginOrdinaryEnd();
  int nStatus = bNoWindow ? kExitStatusNoWindow : ToExitStatus(nCode);
  // The mask does not fit an 8-bit status, so it is also written out, and
  // the status that stands for it is explained.
  if (pRunner->m_behavior == runnername::kCapabilityBehavior) {
    const unsigned nMask = static_cast<unsigned>(static_cast<std::uint32_t>(nCode));
    std::printf("%u\n", nMask);
    std::fflush(stdout);
    std::fprintf(stderr, apptext::kCapabilityNoteFormat, nMask, nMask, nStatus);
  }
  LogExitStatus(nStatus, nCode);
  // Without a window the host's reason was already the console's line.
  if (!bNoWindow) ReportFailure(*pRunner, nCode);
  return nStatus;
}
