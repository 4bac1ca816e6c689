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
#include "app/FailureLine.h"
#include "app/UpdateApp.h"
#include "common/DataFolders.h"
#include "common/Trace.h"
#include "package/XmlDocument.h"
#include "platform/system/OwnPayloadCheck.h"
#include "platform/system/Interrupts.h"
#include "platform/packagefile/ResourceBlock.h"
#include "platform/system/OwnImage.h"
#include "platform/system/Process.h"
#include "platform/text/OutsideText.h"
#include "platform/text/TextCodec.h"
#include "platform/html/DialogHostModule.h"
#include "runner/PackageRunner.h"
#include "runner/RunnerNames.h"

namespace {

void ReportNotStarted(const std::string& sReason) {
  if (!platform::OwnResourceBlock()) {
    std::fprintf(stderr,
                 platform::OwnResourceBlockDamaged() ? apptext::kDamagedPackageFormat : apptext::kNoPackageFormat,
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
  trace.Log(kLevelAlways,
            apptext::kExitStatusText + std::to_wstring(nStatus) + apptext::kExitCodeText + std::to_wstring(nCode));
}

bool IsFailure(const PackageRunner& runner) {
  // A refused request has already said why, before its help.
  if (runner.m_behavior == runnername::kCapabilityBehavior || runner.m_bRefusalShown) return false;
  return runner.m_resultCategory != runnername::kSuccessCategory &&
         runner.m_resultCategory != runnername::kRebootCategory;
}

// A failed run tells the shell why, even when it runs silently: the log
// that holds the details is UTF-16 and may be anywhere.
void ReportFailure(const PackageRunner& runner, int nCode) {
  // A refused data folder has been named, with why: what failed after it
  // only follows from that.
  if (DataFolderRefusalTold()) return;
  if (IsFailure(runner)) {
    std::fputs(FailureLine(runner, nCode).c_str(), stderr);
  } else if (!runner.m_extractionOutcome.empty()) {
    std::fprintf(stderr, apptext::kExtractionNoteFormat, platform::WideToUtf8(runner.m_extractionOutcome).c_str(),
                 platform::WideToUtf8(platform::EscapeOutsideText(runner.m_extractFolder)).c_str());
  }
  std::fflush(stderr);
}

// The ending of a run stopped by a signal, on whichever thread noticed it
// first: the runner's lines and folders, the usual last line, the console
// line, then the process ends at once (the other thread is still busy).
void EndInterruptedRun(int nSignal) {
  // Kept until the process ends: the main thread may still be at work and
  // must change no folder of the run after the ending has looked.
  const auto folders = LockRunFolders();
  PackageRunner& runner = GetPackageRunner();
  runner.EndInterrupted(nSignal);
  const int nCode = runner.LookupResult();
  const int nStatus = ToExitStatus(nCode);
  LogExitStatus(nStatus, nCode);
  ReportFailure(runner, nCode);
  std::fflush(stdout);
  // The payload's hash threads are waited for, so the process ends with no
  // thread of its own left unjoined.
  platform::StopPayloadChecks();
  _exit(nStatus);
}

}  // namespace

int main(int argc, char** argv) {
  // A caller's ignored SIGCHLD or blocked signals would break every wait
  // for a child, the drawing probe's too.
  platform::ResetInheritedSignals();
  // A file-size limit then fails a write with a reason the run can name.
  platform::IgnoreFileSizeSignal();
  // Started by the dialog host choice to try the web engine's needs apart
  // from the run: nothing of the package is read.
  if (platform::IsDrawingProbe(argc, argv)) platform::RunDrawingProbe();
  // Too few descriptors would fail one step after another, each for a
  // reason of its own: the start says the one cause instead.
  const unsigned long long nOpenFiles = platform::OpenFileLimit();
  if (nOpenFiles < apptext::kLeastOpenFiles) {
    std::fprintf(stderr, apptext::kTooFewFilesFormat, nOpenFiles, apptext::kLeastOpenFiles);
    return kExitStatusNotStarted;
  }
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
