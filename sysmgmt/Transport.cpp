/*
 * Builds the caller's transport: the loaded-module one for operating-system code kOs61Workstation,
 * the WMI one otherwise. Unless the diagnostics key exists, it is opened here and deleted on
 * failure, answering null.
 */
#include "sysmgmt/Transport.h"

#include "sysmgmt/CallingInterfaceTexts.h"
#include "sysmgmt/LibraryLog.h"
#include "sysmgmt/OsInfo.h"

namespace sysmgmt {

bool DiagnosticsKeyExistsOnce() {
  // Set on the first call only; later calls reuse that answer.
  static const bool s_bExists = DiagnosticsKeyExists();
  return s_bExists;
}

Transport* CreateTransport() {
  OsInfoHolder os;
  os.EnsureCreated();
  Transport* pTransport = nullptr;
  if (os.GetOsCode() == kOs61Workstation) {
    pTransport = new DllTransport();
  } else {
    pTransport = new WmiTransport();
  }
  SYSMGMT_LOG(texts::kTransportSourceFile, kLogLevelProgress, os.GetOsCode(), texts::kLogTransportForOsCode,
              os.GetOsCode());
  if (DiagnosticsKeyExistsOnce()) return pTransport;
  int nResult = pTransport->Open();
  if (nResult != 0) {
    SYSMGMT_LOG(texts::kTransportSourceFile, kLogLevelWarning, nResult, texts::kLogTransportNotOpened);
    delete pTransport;
    return nullptr;
  }
  return pTransport;
}

}  // namespace sysmgmt
