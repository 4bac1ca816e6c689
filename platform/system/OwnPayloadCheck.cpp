#include "platform/system/OwnPayloadCheck.h"

#include <mutex>
#include <set>

#include "platform/system/OwnImage.h"

namespace platform {
namespace {

// The checks running now, for StopPayloadChecks. Never destroyed: an ending
// on another thread may look while the process exits.
std::mutex& ChecksLock() {
  static std::mutex& lock = *new std::mutex;
  return lock;
}

std::set<OwnPayloadCheck*>& RunningChecks() {
  static std::set<OwnPayloadCheck*>& checks = *new std::set<OwnPayloadCheck*>;
  return checks;
}

}  // namespace

OwnPayloadCheck::OwnPayloadCheck(unsigned nCoresTaken) {
  if (!OwnResourceBlock()) return;
  // A block of its own, so the hash shares nothing with the resource reads
  // of the thread that goes on.
  m_pBlock = std::make_unique<ResourceBlock>();
  std::shared_ptr<const ByteSource> pBytes = OwnImageBytes();
  if (pBytes && m_pBlock->Open(std::move(pBytes), "/proc/self/exe")) {
    const unsigned nCores = UsableCores();
    m_pRun = m_pBlock->StartPayloadDigest(nCores > nCoresTaken ? nCores - nCoresTaken : 1);
  }
  if (!m_pRun) {
    m_bSealed = false;
    m_sError = m_pBlock->Error().empty() ? "cannot read the program's own file" : m_pBlock->Error();
    return;
  }
  const std::lock_guard<std::mutex> lock(ChecksLock());
  RunningChecks().insert(this);
}

OwnPayloadCheck::~OwnPayloadCheck() {
  const std::lock_guard<std::mutex> lock(ChecksLock());
  RunningChecks().erase(this);
  m_pRun.reset();
}

bool OwnPayloadCheck::Finish(std::string& sError) {
  if (m_pRun) {
    m_bSealed = m_pBlock->EndPayloadDigest(*m_pRun);
    if (!m_bSealed) m_sError = m_pBlock->Error();
    const std::lock_guard<std::mutex> lock(ChecksLock());
    RunningChecks().erase(this);
    m_pRun.reset();
  }
  sError = m_sError;
  return m_bSealed;
}

void StopPayloadChecks() {
  const std::lock_guard<std::mutex> lock(ChecksLock());
  for (OwnPayloadCheck* pCheck : RunningChecks()) pCheck->m_pRun->Stop();
}

}  // namespace platform
