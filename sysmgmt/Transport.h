// The transports that carry one calling-interface request to the platform's
// BIOS calling interface and bring the reply back into the same buffer: a
// method of the platform's management class (WmiTransport) or an entry point
// of a module loaded at run time (DllTransport). CreateTransport chooses by
// the operating-system code. A transport belongs to one session and is used
// by that session's thread only.
//
// Every count the platform hands back is checked against the area it
// indexes: the module's reply length is clamped to its block, the method's
// data count must leave the reply within the caller's reply length, and a
// failed method call is a failure (288), never a reply of zeros.
#pragma once

#include <cstdint>
#include <string>

#include "platform/windows/Wmi.h"
#include "sysmgmt/RequestBuffer.h"
#include "sysmgmt/SystemServices.h"

namespace sysmgmt {

class Transport {
 public:
  virtual ~Transport() = default;
  // Sends the request; a library result code.
  virtual int Transact(RequestBuffer* pBuffer) = 0;
  // Prepares the channel; 0 or a library result code.
  virtual int Open() = 0;
};

// The block handed to the module's entry point: 72 bytes, little-endian.
struct ModuleRequestBlock {
  static constexpr std::size_t kSize = 72;
  static constexpr std::size_t kFixedValueOffset = 16;  // 4 bytes: 11
  static constexpr std::size_t kFixedSizeOffset = 20;   // 2 bytes: 32
  static constexpr std::size_t kRequestLengthOffset = 24;
  static constexpr std::size_t kReplyLengthOffset = 28;
  static constexpr std::size_t kDataOffset = 32;
  static constexpr std::size_t kDataSize = 40;
  std::uint8_t m_abBytes[kSize] = {};
};

// The module's entry point: the block as both arguments; non-zero is success.
using ModuleEntryPoint = std::uint16_t (*)(void* pIn, void* pOut);

class DllTransport : public Transport {
 public:
  ~DllTransport() override;
  int Open() override;
  int Transact(RequestBuffer* pBuffer) override;
  int Close();
  // False (nothing packed) for a request length outside 0 to 40.
  static bool PackRequest(RequestBuffer& buffer, ModuleRequestBlock& block);
  // The reply length from the block, clamped to the block's 40 bytes; a
  // negative one is refused and leaves the reply alone.
  static bool UnpackReply(const ModuleRequestBlock& block, RequestBuffer& buffer);

 private:
  ModuleHandle m_hModule = nullptr;
  ModuleEntryPoint m_pEntry = nullptr;
  bool m_bLoaded = false;
  bool m_bCleanUp = false;
  bool m_bHelperAcquired = false;  // one acquisition per transport, however often the opening is retried
};

class WmiTransport : public Transport {
 public:
  ~WmiTransport() override;
  int Open() override { return Connect(); }
  int Transact(RequestBuffer* pBuffer) override;
  // 0 or 288.
  int Connect();
  // 0 or 288; the reply as far as it was filled.
  int ExecMethod(RequestBuffer* pBuffer);
  void Disconnect();
  void LogBuffers(RequestBuffer* pBuffer);

 private:
  int CallMethod(RequestBuffer* pBuffer);
  bool TakeOutput(const platform::WmiObject& output, RequestBuffer* pBuffer);

  bool m_bComInitialized = false;
  bool m_bConnected = false;
  platform::WmiLocator m_locator;
  platform::WmiServices m_services;
  platform::WmiClassObject m_classObject;
  platform::WmiEnumerator m_enumerator;
  platform::WmiObject m_instance;
  std::wstring m_sInstancePath;
};

// A new transport for the operating-system code (7: the module, else WMI),
// opened at once unless the diagnostics key is present; null when the
// opening fails. The caller owns it.
Transport* CreateTransport();

// Whether the diagnostics key exists, read once per process.
bool DiagnosticsKeyExistsOnce();

}  // namespace sysmgmt
