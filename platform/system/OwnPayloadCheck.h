// The running package's payload checked against its seal beside the work
// that reads it.
//
// The hash runs from construction on, on the cores that work leaves free
// (nCoresTaken of them are its own; at least one thread), and reads the
// file from the system's cache, which that work fills (and which it fills
// for that work, cold). Finish hashes what is left on every core. Without
// an own block (a bare build) there is nothing to check and Finish holds.
// It only judges the payload; the head is checked once at the start
// (platform/system/OwnImage.h).
#pragma once

#include <memory>
#include <string>

#include "platform/packagefile/ResourceBlock.h"

namespace platform {

class OwnPayloadCheck {
 public:
  explicit OwnPayloadCheck(unsigned nCoresTaken);
  ~OwnPayloadCheck();
  OwnPayloadCheck(const OwnPayloadCheck&) = delete;
  OwnPayloadCheck& operator=(const OwnPayloadCheck&) = delete;
  // Waits for the hash: true when the payload is as sealed; else false with
  // the reason.
  bool Finish(std::string& sError);

 private:
  friend void StopPayloadChecks();

  std::unique_ptr<ResourceBlock> m_pBlock;
  std::unique_ptr<PackageDigestRun> m_pRun;
  bool m_bSealed = true;
  std::string m_sError;
};

// For an ending that ends the process at once, from any thread: the hash
// threads of every check stop and are waited for, so none is left behind
// unjoined. A check given up this way fails its Finish.
void StopPayloadChecks();

}  // namespace platform
