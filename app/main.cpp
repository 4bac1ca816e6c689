// The program's entry. The runner is built first, here rather than during
// static initialisation, so that a package whose descriptions do not load
// ends with a message and a fixed status instead of an abort. Then the
// application runs; its result code becomes the exit status.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "app/AppTexts.h"
#include "app/ExitStatus.h"
#include "app/UpdateApp.h"
#include "common/Trace.h"
#include "package/XmlDocument.h"
#include "platform/ResourceBlock.h"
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

}  // namespace

int main() {
  // The package is checked whole (bounds and digest) before anything reads
  // a resource, writes a file or starts a program.
  if (!platform::OwnResourceBlock()) {
    ReportNotStarted(std::string());
    return kExitStatusNotStarted;
  }
  PackageRunner* pRunner = StartRunner();
  if (!pRunner) return kExitStatusNotStarted;
  int nCode = 0;
  {
    UpdateApp app(*pRunner);
    nCode = platform::RunApplication(app);
  }
  // The mask does not fit an 8-bit status, so it is also written out.
  if (pRunner->m_behavior == runnername::kCapabilityBehavior) {
    std::printf("%u\n", static_cast<unsigned>(static_cast<std::uint32_t>(nCode)));
  }
  int nStatus = ToExitStatus(nCode);
  LogExitStatus(nStatus, nCode);
  return nStatus;
}
