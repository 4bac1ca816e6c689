/*
 * Loads a module from a known folder and drives its one entry point with a fixed-layout block that
 * carries a request in and a reply out. Open acquires a helper once, notes whether this transport
 * must release it, loads the module and resolves the entry by name. Transact opens on demand,
 * packs the RequestBuffer into a ModuleRequestBlock with little-endian fields, calls the entry
 * with the same block as input and output, and unpacks the reply length and bytes back into the
 * buffer. Close frees the module and releases the helper only when this transport set m_bCleanUp,
 * and the destructor calls Close.
 */
#include <cstring>

#include "platform/errors/LastError.h"
#include "sysmgmt/CallingInterfaceTexts.h"
#include "sysmgmt/LibraryLog.h"
#include "sysmgmt/ResultCodes.h"
#include "sysmgmt/Transport.h"

namespace sysmgmt {
namespace {

// PackRequest writes these fixed values into every block.
constexpr std::uint32_t kFixedValue = 11;
constexpr std::uint16_t kFixedSize = 32;
constexpr std::uint8_t kFirstByte = 0xC0;

// Least significant byte first: 0x01020304 over 4 bytes gives 04 03 02 01, and over 2 bytes gives
// 04 03, with the higher bytes dropped.
void PutLe(std::uint8_t* pTarget, std::uint32_t nValue, int nBytes) {
  for (int i = 0; i < nBytes; ++i) pTarget[i] = static_cast<std::uint8_t>(nValue >> (8 * i));
}

// This reverses PutLe by taking the last byte as the most significant; bytes FF FF FF FF give -1,
// which UnpackReply refuses.
std::int32_t GetLe32(const std::uint8_t* pSource) {
  std::uint32_t nValue = 0;
  for (int i = 3; i >= 0; --i) nValue = (nValue << 8) | pSource[i];
  return static_cast<std::int32_t>(nValue);
}

// The module's place: the registered component's folder, else the
// program's; never a bare name that the system would search for.
std::string ModulePath(SystemServices& services) {
  std::string sFolder = RegisteredComponentFolder();
  if (sFolder.empty()) sFolder = services.GetProgramFolder();
  // When neither folder is known, the path is empty and Open fails without trying to load
  // anything.
  if (sFolder.empty()) return std::string();
  // The separator is added only when missing, so "/opt/x" and "/opt/x/" give the same module path.
  if (sFolder.back() != '/') sFolder += texts::kSeparator;
  return sFolder + texts::kModuleFileName;
}

}  // namespace

DllTransport::~DllTransport() { Close(); }

int DllTransport::Open() {
  SystemServices services;
  if (!m_bHelperAcquired) {
    // When the registry value is missing, Close later releases the helper this transport acquires.
    if (!services.HasRegistryValue()) m_bCleanUp = true;
    // An answer of 1 is taken as failure; the helper is not marked acquired, so the next Open
    // tries again.
    if (services.AcquireHelper() == 1) {
      SYSMGMT_LOG(texts::kTransportSourceFile, kLogLevelWarning, 1, texts::kLogHelperNotAcquired);
      return kResultModuleFailed;
    }
    m_bHelperAcquired = true;
  }
  // A module left from an earlier Open is freed before reloading, so only one handle is held.
  if (m_hModule) services.FreeModule(m_hModule);
  std::string sPath = ModulePath(services);
  m_hModule = sPath.empty() ? nullptr : services.LoadModule(sPath);
  if (!m_hModule) {
    SYSMGMT_LOG(texts::kTransportSourceFile, kLogLevelWarning, static_cast<int>(platform::GetLastError()),
                texts::kLogModuleNotLoadedError, sPath.c_str(), platform::GetLastError());
    return kResultModuleFailed;
  }
  m_pEntry = reinterpret_cast<ModuleEntryPoint>(services.GetModuleEntry(m_hModule, texts::kModuleEntryName));
  if (!m_pEntry) {
    SYSMGMT_LOG(texts::kTransportSourceFile, kLogLevelWarning, static_cast<int>(platform::GetLastError()),
                texts::kLogEntryPointNotFoundError, platform::GetLastError());
    return kResultModuleFailed;
  }
  // The loaded flag is set only after every step succeeds, so Transact retries Open after any
  // failed step.
  m_bLoaded = true;
  SYSMGMT_LOG(texts::kTransportSourceFile, kLogLevelProgress, 0, texts::kLogModuleLoaded);
  return kResultSuccess;
}

bool DllTransport::PackRequest(RequestBuffer& buffer, ModuleRequestBlock& block) {
  std::int32_t nLength = buffer.GetRequestLength();
  // A negative length, a length beyond the data area or a missing byte pointer refuses packing
  // before the block is touched.
  if (nLength < 0 || static_cast<std::size_t>(nLength) > ModuleRequestBlock::kDataSize || !buffer.GetRequestBytes())
    return false;
  // The whole block is zeroed, so any field not written below reads as zero.
  std::memset(block.m_abBytes, 0, ModuleRequestBlock::kSize);
  std::memcpy(block.m_abBytes + ModuleRequestBlock::kDataOffset, buffer.GetRequestBytes(),
              ModuleRequestBlock::kDataSize);
  PutLe(block.m_abBytes + ModuleRequestBlock::kFixedValueOffset, kFixedValue, 4);
  PutLe(block.m_abBytes + ModuleRequestBlock::kFixedSizeOffset, kFixedSize, 2);
  // This write comes after the copy, so the first data byte is always kFirstByte and the request's
  // own first byte is replaced.
  block.m_abBytes[ModuleRequestBlock::kDataOffset] = kFirstByte;
  PutLe(block.m_abBytes + ModuleRequestBlock::kRequestLengthOffset, static_cast<std::uint32_t>(nLength), 4);
  PutLe(block.m_abBytes + ModuleRequestBlock::kReplyLengthOffset, static_cast<std::uint32_t>(buffer.GetReplyLength()),
        4);
  return true;
}

bool DllTransport::UnpackReply(const ModuleRequestBlock& block, RequestBuffer& buffer) {
  std::int32_t nLength = GetLe32(block.m_abBytes + ModuleRequestBlock::kReplyLengthOffset);
  // A negative length leaves the buffer unchanged.
  if (nLength < 0) {
    SYSMGMT_LOG(texts::kTransportSourceFile, kLogLevelWarning, nLength, texts::kLogNegativeReplyLengthRefused);
    return false;
  }
  if (static_cast<std::size_t>(nLength) > ModuleRequestBlock::kDataSize) {
    SYSMGMT_LOG(texts::kTransportSourceFile, kLogLevelWarning, nLength, texts::kLogReplyLengthCutToTheBlock, nLength);
    // An over-long length is cut to the data area, so SetReply never reads past the block.
    nLength = static_cast<std::int32_t>(ModuleRequestBlock::kDataSize);
  }
  return buffer.SetReply(block.m_abBytes + ModuleRequestBlock::kDataOffset, nLength);
}

int DllTransport::Transact(RequestBuffer* pBuffer) {
  if (!pBuffer) return kResultModuleFailed;
  // Open runs lazily here, and after a failed Open every later Transact tries it again.
  if (!m_bLoaded && Open() != kResultSuccess) return kResultModuleFailed;
  ModuleRequestBlock block;
  if (!PackRequest(*pBuffer, block)) {
    SYSMGMT_LOG(texts::kTransportSourceFile, kLogLevelWarning, pBuffer->GetRequestLength(),
                texts::kLogRequestOfBytesDoesNotFit, pBuffer->GetRequestLength());
    return kResultModuleFailed;
  }
  // Clearing the last error first means the value read after the call comes from this call.
  platform::SetLastError(0);
  // The same bytes serve as input and output, so the module writes its reply over the request.
  std::uint16_t nAnswer = m_pEntry(block.m_abBytes, block.m_abBytes);
  std::uint32_t nError = platform::GetLastError();
  // Any nonzero answer from the module counts as success.
  int nResult = nAnswer != 0 ? kResultSuccess : kResultModuleFailed;
  SYSMGMT_LOG(texts::kTransportSourceFile, nResult == 0 ? kLogLevelProgress : kLogLevelWarning,
              static_cast<int>(nError), texts::kLogModuleAnsweredError, nAnswer, nError);
  // The reply is unpacked even after a failed call, and the result of unpacking does not change
  // the value returned.
  UnpackReply(block, *pBuffer);
  return nResult;
}

int DllTransport::Close() {
  if (m_hModule) {
    SystemServices().FreeModule(m_hModule);
    m_hModule = nullptr;
  }
  m_pEntry = nullptr;
  m_bLoaded = false;
  // Only an acquisition of this transport's own is released.
  if (m_bCleanUp && m_bHelperAcquired) SystemServices().ReleaseHelper();
  // Both flags are reset, so a later Open acquires the helper again and decides afresh whether to
  // clean up.
  m_bCleanUp = false;
  m_bHelperAcquired = false;
  return kResultSuccess;
}

}  // namespace sysmgmt
