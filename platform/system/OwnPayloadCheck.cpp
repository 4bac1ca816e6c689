#include "platform/system/OwnPayloadCheck.h"

#include "platform/system/OwnImage.h"

namespace platform {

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
  }
}

OwnPayloadCheck::~OwnPayloadCheck() = default;

bool OwnPayloadCheck::Finish(std::string& sError) {
  if (m_pRun) {
    m_bSealed = m_pBlock->EndPayloadDigest(*m_pRun);
    if (!m_bSealed) m_sError = m_pBlock->Error();
    m_pRun.reset();
  }
  sError = m_sError;
  return m_bSealed;
}

}  // namespace platform
