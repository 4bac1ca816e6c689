/*
 * Implements the WMI transport. Connect initializes COM, connects to the namespace, and keeps the
 * class object, which gives the method's signature, and the path of the class's first instance.
 * Transact repeats ExecMethod until the status byte is final or the attempts run out. ExecMethod
 * uses the standing connection, or, when the diagnostics key exists, connects and disconnects
 * around each call. CallMethod turns request bytes 0 and 1 and the data into method parameters;
 * TakeOutput writes status, data and reply length back into the same buffer. Connect sets, and
 * Disconnect clears, the COM objects, the instance path and m_bConnected that every call relies
 * on.
 */
#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/windows/BiosInterface.h"
#include "platform/windows/Clock.h"
#include "platform/windows/Com.h"
#include "sysmgmt/CallingInterfaceTexts.h"
#include "sysmgmt/LibraryLog.h"
#include "sysmgmt/ResultCodes.h"
#include "sysmgmt/Transport.h"

namespace sysmgmt {
namespace {

// Copies each UTF-16 unit into one wchar_t up to the terminating zero unit.
std::wstring Wide(const char16_t* pText) {
  std::wstring sText;
  for (; *pText; ++pText) sText += static_cast<wchar_t>(*pText);
  return sText;
}

// The low 16 bits of an HRESULT, the number logged; e.g. 0x80041002 gives 0x1002.
unsigned LowBits(platform::HResult hr) { return static_cast<unsigned>(hr) & 0xFFFF; }

// Logs a failed step; true when the step failed.
bool StepFailed(platform::HResult hr, const char* pStep, int nLine) {
  if (platform::Succeeded(hr)) return false;
  LibraryLogger::Write(WideString(texts::kWmiStepFunction), WideString(texts::kTransportSourceFile), nLine,
                       static_cast<int>(LowBits(hr)), kLogLevelWarning, texts::kLogStepFailed, pStep, LowBits(hr));
  return true;
}

platform::WmiValue ByteValue(std::uint8_t nByte) {
  platform::WmiValue value;
  value.nType = platform::kVtUi1;
  value.nNumber = nByte;
  return value;
}

platform::WmiValue IntValue(std::int32_t nNumber) {
  platform::WmiValue value;
  value.nType = platform::kVtI4;
  value.nNumber = nNumber;
  return value;
}

bool IsFinalStatus(std::uint8_t nStatus) {
  return std::find(std::begin(texts::kFinalStatuses), std::end(texts::kFinalStatuses), nStatus) !=
         std::end(texts::kFinalStatuses);
}

// Zeroes reply bytes from nFirst on until GetReplyByte answers null, which ends the loop.
void ClearReplyFrom(RequestBuffer* pBuffer, std::int32_t nFirst) {
  for (std::uint8_t* pByte = pBuffer->GetReplyByte(nFirst); pByte; pByte = pBuffer->GetReplyByte(++nFirst)) *pByte = 0;
}

// Fixed values put into the flags and reply-size parameters of every method call.
constexpr std::uint8_t kFlagsValue = 0;
constexpr std::uint8_t kReplySizeValue = 32;

}  // namespace

WmiTransport::~WmiTransport() {
  // Under the diagnostics key ExecMethod already disconnects after each call, so only the standing
  // connection from Open is closed here.
  if (!DiagnosticsKeyExistsOnce()) Disconnect();
}

int WmiTransport::Connect() {
  platform::HResult hr = platform::CoInitializeEx(nullptr, platform::kCoInitMultithreaded);
  if (StepFailed(hr, texts::kLogComponentRuntime, __LINE__)) return kResultWmiFailed;
  // Recorded so that Disconnect calls CoUninitialize only for an initialization that succeeded.
  m_bComInitialized = true;
  hr = platform::CoInitializeSecurity(-1, platform::kRpcAuthnLevelConnect, platform::kRpcImpLevelImpersonate, 0);
  // Process security that was set earlier leaves this call too late; that is logged and the
  // connection goes on.
  if (hr == platform::kRpcETooLate) {
    SYSMGMT_LOG(texts::kTransportSourceFile, kLogLevelProgress, static_cast<int>(LowBits(hr)),
                texts::kLogProcessSecuritySetAlready);
  } else if (StepFailed(hr, texts::kLogProcessSecurity, __LINE__)) {
    Disconnect();
    return kResultWmiFailed;
  }
  platform::WmiObject nameObject;
  platform::WmiValue path, name;
  std::uint32_t nReturned = 0;
  bool bFailed =
      StepFailed(m_locator.Create(platform::kClsctxInprocServer), texts::kLogLocator, __LINE__) ||
      StepFailed(m_locator.ConnectServer(Wide(texts::kWmiNamespace), m_services), texts::kLogConnection, __LINE__) ||
      StepFailed(m_services.SetProxyBlanket(0xFFFFFFFFu, platform::kRpcAuthzNone, platform::kRpcAuthnLevelConnect,
                                            platform::kRpcImpLevelImpersonate),
                 texts::kLogProxySecurity, __LINE__) ||
      StepFailed(m_services.GetObject(Wide(texts::kWmiClass), 0, m_classObject), texts::kLogClassObject, __LINE__) ||
      StepFailed(m_services.CreateInstanceEnum(Wide(texts::kWmiClass), 0, m_enumerator), texts::kLogInstances,
                 __LINE__) ||
      StepFailed(m_enumerator.Next(texts::kWmiNextTimeoutMs, m_instance, nReturned), texts::kLogNextInstance, __LINE__);
  // Next can succeed while returning no object; without an instance there is no path to call the
  // method on.
  if (!bFailed && nReturned == 0) {
    SYSMGMT_LOG(texts::kTransportSourceFile, kLogLevelWarning, 0, texts::kLogTheClassHasNoInstance);
    bFailed = true;
  }
  bFailed = bFailed ||
            StepFailed(m_instance.Get(Wide(texts::kWmiPathProperty), path, nullptr), texts::kLogPath, __LINE__) ||
            StepFailed(m_instance.Get(Wide(texts::kWmiNameProperty), name, nullptr), texts::kLogName, __LINE__);
  // The path is kept as text and names the object for every ExecMethod, so a value of another type
  // is refused.
  if (!bFailed && path.nType != platform::kVtBstr) {
    SYSMGMT_LOG(texts::kTransportSourceFile, kLogLevelWarning, 0, texts::kLogTheInstancePathIsNotA);
    bFailed = true;
  }
  if (bFailed) {
    // Releases whatever was obtained and uninitializes COM, so a later Connect starts from
    // nothing.
    Disconnect();
    return kResultWmiFailed;
  }
  m_sInstancePath = path.sText;
  m_bConnected = true;
  SYSMGMT_LOG(texts::kTransportSourceFile, kLogLevelProgress, 0, texts::kLogConnected);
  return kResultSuccess;
}

void WmiTransport::Disconnect() {
  m_sInstancePath.clear();
  // The COM objects are released before CoUninitialize, since COM objects must not outlive the
  // runtime's initialization.
  m_instance = platform::WmiObject();
  m_enumerator = platform::WmiEnumerator();
  m_classObject = platform::WmiClassObject();
  m_services = platform::WmiServices();
  m_locator = platform::WmiLocator();
  m_bConnected = false;
  if (m_bComInitialized) {
    platform::CoUninitialize();
    m_bComInitialized = false;
  }
}

int WmiTransport::ExecMethod(RequestBuffer* pBuffer) {
  if (!pBuffer) return kResultWmiFailed;
  bool bPerCall = DiagnosticsKeyExistsOnce();
  if (bPerCall && Connect() != kResultSuccess) return kResultWmiFailed;
  // Without a standing connection, because Open was never run or failed, each call fails with 288.
  int nResult = m_bConnected ? CallMethod(pBuffer) : kResultWmiFailed;
  if (bPerCall) Disconnect();
  return nResult;
}

int WmiTransport::CallMethod(RequestBuffer* pBuffer) {
  std::int32_t nLength = pBuffer->GetRequestLength();
  // Bytes 0 and 1 travel as parameters of their own; a negative data count is refused.
  if (nLength < 2 || nLength > static_cast<std::int32_t>(CallingInterfaceRequest::kAreaSize)) {
    SYSMGMT_LOG(texts::kTransportSourceFile, kLogLevelWarning, nLength, texts::kLogRequestLengthRefused, nLength);
    return kResultWmiFailed;
  }
  const std::uint8_t* pRequest = pBuffer->GetRequestBytes();
  // E.g. a request length of 5 sends byte 0 as the class, byte 1 as the selector, and bytes 2 to 4
  // as three data bytes.
  std::int32_t nDataCount = nLength - 2;
  platform::WmiObject input, output;
  if (StepFailed(m_classObject.GetMethod(Wide(texts::kWmiMethod), input), texts::kLogMethod, __LINE__))
    return kResultWmiFailed;
  *pBuffer->GetReplyByte(0) = pRequest[0];
  *pBuffer->GetReplyByte(1) = pRequest[1];
  bool bFailed =
      StepFailed(input.Put(Wide(texts::kWmiParamRequestClass), ByteValue(pRequest[0])), texts::kLogPut, __LINE__) ||
      StepFailed(input.Put(Wide(texts::kWmiParamFlags), ByteValue(kFlagsValue)), texts::kLogPut, __LINE__) ||
      StepFailed(input.Put(Wide(texts::kWmiParamReplySize), ByteValue(kReplySizeValue)), texts::kLogPut, __LINE__) ||
      StepFailed(input.Put(Wide(texts::kWmiParamSelector), ByteValue(pRequest[1])), texts::kLogPut, __LINE__) ||
      StepFailed(input.Put(Wide(texts::kWmiParamInputLength), IntValue(nDataCount)), texts::kLogPut, __LINE__);
  // The data array is put only when there are data bytes; the input-length parameter carries the
  // count even when it is 0.
  if (!bFailed && nDataCount > 0) {
    platform::WmiValue data;
    data.nType = platform::kVtArrayUi1;
    data.bytes.assign(pRequest + 2, pRequest + 2 + nDataCount);
    bFailed = StepFailed(input.Put(Wide(texts::kWmiParamInputData), data), texts::kLogPut, __LINE__);
  }
  bFailed = bFailed || StepFailed(m_services.ExecMethod(m_sInstancePath, Wide(texts::kWmiMethod), 0, input, output),
                                  texts::kLogMethodCall, __LINE__);
  // TakeOutput answers false only for an unreadable status; other shortfalls still count as a
  // success.
  if (bFailed || !TakeOutput(output, pBuffer)) return kResultWmiFailed;
  return kResultSuccess;
}

// The status, the count and the data of the method's answer; false when the
// status cannot be read, since the reply would then read as a success.
bool WmiTransport::TakeOutput(const platform::WmiObject& output, RequestBuffer* pBuffer) {
  platform::WmiValue status, count, data;
  if (StepFailed(output.Get(Wide(texts::kWmiParamStatus), status, nullptr), texts::kLogStatus, __LINE__)) return false;
  if (status.nType != platform::kVtI4 && status.nType != platform::kVtUi1) {
    SYSMGMT_LOG(texts::kTransportSourceFile, kLogLevelWarning, 0, texts::kLogStatusIsNotANumber);
    return false;
  }
  // Only the status's low byte is kept, as reply byte 2; non-zero values are logged.
  std::uint8_t nStatus = static_cast<std::uint8_t>(status.nNumber & 0xFF);
  *pBuffer->GetReplyByte(2) = nStatus;
  if (nStatus != 0) SYSMGMT_LOG(texts::kTransportSourceFile, kLogLevelProgress, nStatus, texts::kLogStatusX, nStatus);
  // With no usable count, the reply is the status alone, and the length stays as the caller gave
  // it, with bytes from 3 on still zero from Transact.
  if (platform::Failed(output.Get(Wide(texts::kWmiParamOutputLength), count, nullptr)) ||
      count.nType != platform::kVtI4 || count.nNumber < 1) {
    SYSMGMT_LOG(texts::kTransportSourceFile, kLogLevelProgress, 0, texts::kLogNoDataCount);
    return true;
  }
  // The count is one more than the data bytes, and the data may be as long
  // as the caller's reply length (the platform's bound); the data lands from
  // reply byte 3 on, so it must also leave that within the reply area.
  std::int32_t nData = count.nNumber - 1;
  constexpr std::int32_t kDataRoom = static_cast<std::int32_t>(CallingInterfaceRequest::kAreaSize) - 3;
  if (nData > pBuffer->GetReplyLength() || nData > kDataRoom) {
    SYSMGMT_LOG(texts::kTransportSourceFile, kLogLevelWarning, nData, texts::kLogDataBytesExceedTheReplyLength, nData,
                pBuffer->GetReplyLength());
    return true;
  }
  // E.g. a count of 5 gives 4 data bytes and a reply length of 7, covering reply bytes 0 to 6.
  pBuffer->SetReplyLength(nData + 3);
  if (nData == 0) return true;
  // The array must hold count elements; its first element is skipped, so with count 5 elements 1
  // to 4 go to reply bytes 3 to 6. A mismatch keeps the new length with those bytes still zero.
  if (platform::Failed(output.Get(Wide(texts::kWmiParamOutputData), data, nullptr)) ||
      data.nType != platform::kVtArrayUi1 || data.bytes.size() != static_cast<std::size_t>(nData) + 1) {
    SYSMGMT_LOG(texts::kTransportSourceFile, kLogLevelWarning, nData, texts::kLogDataArrayDoesNotHoldBytes, nData);
    return true;
  }
  for (std::int32_t i = 0; i < nData; ++i) *pBuffer->GetReplyByte(3 + i) = data.bytes[1 + i];
  return true;
}

int WmiTransport::Transact(RequestBuffer* pBuffer) {
  if (!pBuffer) return kResultWmiFailed;
  // At least one attempt is made, and a negative delay becomes no wait.
  std::int32_t nAttempts = std::max<std::int32_t>(pBuffer->GetAttempts(), 1);
  std::int32_t nDelay = std::max<std::int32_t>(pBuffer->GetRetryDelay(), 0);
  // Each attempt overwrites the reply length with what it received, so the
  // caller's length is kept from the start; a retry that starts from the
  // last answer's length or bytes could pass that answer off as its own.
  const std::int32_t nCallerReplyLength = pBuffer->GetReplyLength();
  for (;;) {
    pBuffer->SetReplyLength(nCallerReplyLength);
    // Byte 2 onward is cleared so that no earlier attempt's status or data survives; bytes 0 and 1
    // are written again by CallMethod.
    ClearReplyFrom(pBuffer, 2);
    int nResult = ExecMethod(pBuffer);
    // A transport failure ends at once, with no retry.
    if (nResult != kResultSuccess) return nResult;
    std::uint8_t nStatus = *pBuffer->GetReplyByte(2);
    bool bFinal = IsFinalStatus(nStatus);
    // Only a non-final status waits and uses up an attempt. E.g. 3 attempts with non-final
    // statuses run three calls (3, 2, 1, 0) and then return success with the last reply.
    if (!bFinal) {
      platform::SleepMilliseconds(static_cast<std::uint32_t>(nDelay));
      --nAttempts;
    }
    SYSMGMT_LOG(texts::kTransportSourceFile, kLogLevelProgress, nStatus, texts::kLogStatusXAttemptsLeft, nStatus,
                nAttempts);
    LogBuffers(pBuffer);
    if (bFinal || nAttempts <= 0) break;
  }
  LogBuffers(pBuffer);
  return kResultSuccess;
}

void WmiTransport::LogBuffers(RequestBuffer* pBuffer) {
  // Both lengths are clamped to 0 to 255 so that the hex dump never reads a negative or very long
  // span.
  std::int32_t nRequest = std::min<std::int32_t>(std::max<std::int32_t>(pBuffer->GetRequestLength(), 0), 255);
  std::int32_t nReply = std::min<std::int32_t>(std::max<std::int32_t>(pBuffer->GetReplyLength(), 0), 255);
  std::string sRequest = platform::FormatHexBytes(pBuffer->GetRequestBytes(), static_cast<std::size_t>(nRequest));
  std::string sReply = platform::FormatHexBytes(pBuffer->GetReplyByte(0), static_cast<std::size_t>(nReply));
  SYSMGMT_LOG(texts::kTransportSourceFile, kLogLevelProgress, 0, texts::kLogRequestReply, sRequest.c_str(),
              sReply.c_str());
}

}  // namespace sysmgmt
