// The request buffer of the BIOS calling interface, the tuning record a
// request may carry, and the wrapper through which the interface and the
// transports read and write the buffer during one dispatch.
//
// The buffer's image keeps the interface's fixed little-endian layout: the
// request length at offset 4, the reply length at 8, 255 request bytes at
// 12 and 255 reply bytes at 267. Offsets 0 to 3 held the tuning record's
// reference on a 32-bit system; here a reference does not fit four bytes, so
// it is a member beside the image and those four bytes stay zero. The
// record is used inside the process only and never sent.
//
// Every read and write through RequestBuffer is checked against the area it
// indexes: counts above 255 or below 0 are refused, an index outside the
// reply area gives null.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sysmgmt/WideString.h"

namespace sysmgmt {

// The tuning record of a session or of one request.
struct InterfaceSettings {
  std::int32_t m_nSetting1 = 0;      // carried and copied; nothing uses it
  std::int32_t m_nSetting2 = 0;      // the same
  std::int32_t m_nAttempts = 0;      // how often a request asking for a retry is sent
  std::int32_t m_nRetryDelayMs = 0;  // pause before each such retry
  std::int32_t m_nResult = 0;        // per-request result slot; -1 means no result
  bool m_bResultFlag = false;        // per-request flag slot
};

// The settings a session starts from: {60, 5, 5, 50, 0, false}.
InterfaceSettings DefaultInterfaceSettings();

struct CallingInterfaceRequest {
  static constexpr std::size_t kAreaSize = 255;
  static constexpr std::size_t kRequestLengthOffset = 4;
  static constexpr std::size_t kReplyLengthOffset = 8;
  static constexpr std::size_t kRequestOffset = 12;
  static constexpr std::size_t kReplyOffset = 267;
  static constexpr std::size_t kImageSize = 522;

  // The record this request carries, or null for the session's own.
  InterfaceSettings* m_pSettings = nullptr;
  std::uint8_t m_abImage[kImageSize] = {};

  // The caller's side: the lengths as stored (signed 32-bit, little-endian)
  // and the two areas.
  std::int32_t GetRequestLength() const { return ReadInt(kRequestLengthOffset); }
  void SetRequestLength(std::int32_t nLength) { WriteInt(kRequestLengthOffset, nLength); }
  std::int32_t GetReplyLength() const { return ReadInt(kReplyLengthOffset); }
  void SetReplyLength(std::int32_t nLength) { WriteInt(kReplyLengthOffset, nLength); }
  std::uint8_t* RequestBytes() { return m_abImage + kRequestOffset; }
  const std::uint8_t* RequestBytes() const { return m_abImage + kRequestOffset; }
  std::uint8_t* ReplyBytes() { return m_abImage + kReplyOffset; }
  const std::uint8_t* ReplyBytes() const { return m_abImage + kReplyOffset; }

 private:
  std::int32_t ReadInt(std::size_t nOffset) const;
  void WriteInt(std::size_t nOffset, std::int32_t nValue);
};

class RequestBuffer {
 public:
  // Prepares the request for one dispatch: the reply bytes are cleared and
  // the carried record's result slots reset. The request is not owned.
  explicit RequestBuffer(CallingInterfaceRequest* pRequest);
  virtual ~RequestBuffer() = default;
  RequestBuffer(const RequestBuffer&) = delete;
  RequestBuffer& operator=(const RequestBuffer&) = delete;

  InterfaceSettings* GetSettingsRecord() const;
  void SetSettingsRecord(InterfaceSettings* pSettings);

  std::uint8_t* GetRequestBytes() const;
  std::int32_t GetRequestLength() const;
  // A count over 255 or below 0 is refused (logged) and changes nothing;
  // else the length is set and, when bytes are given, they are copied.
  bool SetRequest(const std::uint8_t* pBytes, std::int32_t nCount);

  // The address of one reply byte; null for an index outside the area.
  std::uint8_t* GetReplyByte(std::int32_t nIndex) const;
  std::int32_t GetReplyLength() const;
  void SetReplyLength(std::int32_t nLength);
  // As SetRequest, for the reply.
  bool SetReply(const std::uint8_t* pBytes, std::int32_t nCount);

  // The carried record's fields; 0 (false) when the request carries none.
  std::int32_t GetSetting1() const;
  std::int32_t GetSetting2() const;
  std::int32_t GetAttempts() const;
  std::int32_t GetRetryDelay() const;
  std::int32_t GetResult() const;
  bool GetResultFlag() const;
  // Writes to the carried record; nothing without one.
  void SetSetting1(std::int32_t nValue);
  void SetSetting2(std::int32_t nValue);
  void SetAttempts(std::int32_t nValue);
  void SetRetryDelay(std::int32_t nValue);
  void SetResult(std::int32_t nValue, bool bFlag);
  // True when the record's result is not -1.
  bool HasResult() const;

 private:
  CallingInterfaceRequest* m_pRequest;
};

// The diagnostics key's path below the local-machine key.
extern const WideString g_diagnosticsKeyPath;

// True when the diagnostics key opens for reading.
bool DiagnosticsKeyExists();

}  // namespace sysmgmt
