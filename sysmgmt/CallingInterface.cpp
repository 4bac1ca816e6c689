/*
 * Keeps one session per thread to the system management transport and reads an XML description
 * whose numbers set each session's retries and waits. Initialize configures the debug logger, runs
 * the service check except on one OS code, and opens the calling thread's session. Dispatch sends
 * requests through that session, and ReleaseSession closes it. SessionRegistry is a lazily made
 * singleton that maps thread ids to sessions under one process-wide lock. Sessions still held when
 * it is destroyed wait in a separate map until their own thread reclaims or releases them.
 * InterfaceDescription parses the file once, under its own recursive lock.
 */
#include "sysmgmt/CallingInterface.h"

#include <cctype>
#include <climits>
#include <cstring>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "platform/system/FolderTrust.h"
#include "platform/system/Process.h"
#include "sysmgmt/CallingInterfaceTexts.h"
#include "sysmgmt/DebugTraceLog.h"
#include "sysmgmt/FilePath.h"
#include "sysmgmt/LibraryFolders.h"
#include "sysmgmt/LibraryLog.h"
#include "sysmgmt/OsInfo.h"
#include "sysmgmt/ServiceCheck.h"
#include "sysmgmt/SystemServices.h"
#include "sysmgmt/Transport.h"

namespace sysmgmt {

// One description shared by every session. SetPath with a new path drops the parsed document, so
// the next load reads the new file.
InterfaceDescription g_interfaceDescription;
// Atomic so Instance can check it without the lock once the registry exists.
std::atomic<SessionRegistry*> SessionRegistry::s_pInstance{nullptr};

namespace {

#define LOG_PROGRESS(...) SYSMGMT_LOG(texts::kInterfaceSourceFile, kLogLevelProgress, 0, __VA_ARGS__)
#define LOG_WARNING(...) SYSMGMT_LOG(texts::kInterfaceSourceFile, kLogLevelWarning, 0, __VA_ARGS__)

WideString FromNarrow(const std::string& sText) { return WideString(sText.c_str(), kEncodingUtf8); }

// Holds the registry's process-wide lock for a scope, so every early return still unlocks it.
class RegistryLock {
 public:
  RegistryLock() { SessionRegistry::GetLock().Lock(); }
  ~RegistryLock() { SessionRegistry::GetLock().Unlock(); }
  RegistryLock(const RegistryLock&) = delete;
  RegistryLock& operator=(const RegistryLock&) = delete;
};

// The runtime library's text-to-integer reading (leading blanks, a sign,
// decimal digits; no number reads as 0), but a value past 32 bits is
// refused instead of overflowing.
bool ReadBoundedInt(const std::string& sText, int& nValue) {
  std::size_t i = 0;
  while (i < sText.size() && std::isspace(static_cast<unsigned char>(sText[i]))) ++i;
  bool bNegative = false;
  if (i < sText.size() && (sText[i] == '+' || sText[i] == '-')) bNegative = sText[i++] == '-';
  long long nRead = 0;
  for (; i < sText.size() && std::isdigit(static_cast<unsigned char>(sText[i])); ++i) {
    nRead = nRead * 10 + (sText[i] - '0');
    // Stopping once past INT_MAX + 1 keeps nRead from overflowing and still lets -2147483648
    // through, since its magnitude equals INT_MAX + 1.
    if (nRead > static_cast<long long>(INT_MAX) + 1) return false;
  }
  if (bNegative) nRead = -nRead;
  // Catches +2147483648, which passed the loop's bound. Example: "  -42x" reads -42, and "abc"
  // reads 0 with true.
  if (nRead > INT_MAX || nRead < INT_MIN) return false;
  nValue = static_cast<int>(nRead);
  return true;
}

// Only elements can match, and the attribute copy from xmlGetProp is freed whether or not it
// matched.
bool HasSectionAttribute(xmlNode* pNode) {
  if (pNode->type != XML_ELEMENT_NODE) return false;
  xmlChar* pValue = xmlGetProp(pNode, reinterpret_cast<const xmlChar*>(texts::kSectionAttribute));
  bool bMatch = pValue && std::strcmp(reinterpret_cast<const char*>(pValue), texts::kSectionValue) == 0;
  xmlFree(pValue);
  return bMatch;
}

// Looks only at direct children, in document order; the first matching one wins.
xmlNode* FirstChildWithSectionAttribute(xmlNode* pParent) {
  for (xmlNode* pChild = pParent->children; pChild; pChild = pChild->next) {
    if (HasSectionAttribute(pChild)) return pChild;
  }
  return nullptr;
}

// The element's own text: its text and character-data children, never the
// content of an entity reference.
std::string OwnText(xmlNode* pElement) {
  std::string sText;
  for (xmlNode* pChild = pElement->children; pChild; pChild = pChild->next) {
    if ((pChild->type == XML_TEXT_NODE || pChild->type == XML_CDATA_SECTION_NODE) && pChild->content)
      sText += reinterpret_cast<const char*>(pChild->content);
  }
  return sText;
}

// An operation's entry line now and its exit line however it returns.
class OperationLines {
 public:
  OperationLines(const char* pFunction, int nLine) : m_sFunction(pFunction, kEncodingUtf8), m_nLine(nLine) {
    Write(texts::kLogEnter);
  }
  ~OperationLines() { Write(texts::kLogLeave); }
  OperationLines(const OperationLines&) = delete;
  OperationLines& operator=(const OperationLines&) = delete;

 private:
  void Write(const char* pText) const {
    LibraryLogger::Write(m_sFunction, WideString(texts::kInterfaceSourceFile), m_nLine, 0, kLogLevelProgress, "%s",
                         pText);
  }
  WideString m_sFunction;
  int m_nLine;
};

// Sessions whose registry was destroyed while their threads still held
// them, by thread: each is closed by its own thread's release (its transport
// holds that thread's component-runtime count) or taken up again by the
// thread's next registry. Guarded by the registry lock.
std::map<std::uint64_t, InterfaceSession*>& HeldSessions() {
  // Allocated on first use and never freed, so no destruction order at process exit can leave it
  // destroyed while still reached.
  static auto* pHeld = new std::map<std::uint64_t, InterfaceSession*>();
  return *pHeld;
}

// xmlInitParser runs exactly once, even when several threads load a description at the same time.
void InitializeParserOnce() {
  static std::once_flag s_initialized;
  std::call_once(s_initialized, [] { xmlInitParser(); });
}

}  // namespace

// --- CallingInterface ---------------------------------------------------------------

CallingInterface::~CallingInterface() {
  // Sessions are closed while the logger is still open, and the logger is closed before its files
  // are archived.
  LOG_PROGRESS(texts::kLogShuttingDown);
  SessionRegistry::Destroy();
  LibraryLogger::Close();
  ArchiveLogFiles();
}

int CallingInterface::Initialize(InterfaceSettings* pSettings) {
  LoadSettings();  // configures the logger, so the entry line comes after it
  OperationLines lines(__func__, __LINE__);
  LOG_PROGRESS(texts::kLogInitialize);
  OsInfoHolder os;
  os.EnsureCreated();
  // On the OS with code kOs61Workstation the service check is skipped. Anywhere else, a failed
  // check returns its code before any registry or session is made.
  if (os.GetOsCode() != kOs61Workstation) {
    int nResult = g_serviceCheck.Check();
    if (nResult != kResultSuccess) {
      SYSMGMT_LOG(texts::kInterfaceSourceFile, kLogLevelWarning, nResult, texts::kLogServiceCheckFailed, nResult);
      return nResult;
    }
  }
  SessionRegistry* pRegistry = SessionRegistry::Instance();
  // Settings go into the registry before the session opens, because Open copies them from there.
  if (pSettings) pRegistry->SetSettings(*pSettings);
  bool bOpened = pRegistry->GetSession()->Open(nullptr);
  LOG_PROGRESS(texts::kLogInitializeDone, bOpened ? texts::kLogOpen : texts::kLogNotOpen);
  // kResultNoSession is returned only when no transport could be made.
  return bOpened ? kResultSuccess : kResultNoSession;
}

// The path is set before Initialize, so the session it opens loads this description.
int CallingInterface::InitializeWithDescription(WideString sPath) {
  OperationLines lines(__func__, __LINE__);
  g_interfaceDescription.SetPath(sPath);
  return Initialize(nullptr);
}

int CallingInterface::Dispatch(CallingInterfaceRequest* pRequest) {
  OperationLines lines(__func__, __LINE__);
  if (!pRequest) {
    LOG_WARNING(texts::kLogNoRequest);
    return kResultNoSession;
  }
  // Execute may put the session's settings record into this buffer during the transaction; it puts
  // the caller's record back afterwards.
  RequestBuffer buffer(pRequest);
  int nResult = SessionRegistry::Instance()->GetSession()->Execute(&buffer);
  SYSMGMT_LOG(texts::kInterfaceSourceFile, kLogLevelProgress, nResult, texts::kLogDispatchResult, nResult);
  return nResult;
}

int CallingInterface::ReleaseSession() {
  OperationLines lines(__func__, __LINE__);
  // Always returns 1, whether or not the thread had a session.
  SessionRegistry::Instance()->RemoveSession();
  return 1;
}

void CallingInterface::LoadSettings() {
  // Without the debug trace mark, the logger keeps whatever configuration it already has.
  if (!IsDebugTraceMarked()) return;
  LoggerSettings settings;
  settings.SetFileLevel(texts::kLoggerFileLevel);
  settings.SetEchoLevel(texts::kLoggerEchoLevel);
  settings.SetName(FromNarrow(texts::kLoggerName));
  settings.SetEchoPath(FilePath(FromNarrow(EchoLogPath())));
  settings.SetLogFilePath(FilePath(FromNarrow(LogFilePath())));
  LibraryLogger::Configure(settings);
}

// --- SessionRegistry ----------------------------------------------------------------

SessionRegistry::SessionRegistry() : m_settings(DefaultInterfaceSettings()) {}

CriticalSectionLock& SessionRegistry::GetLock() {
  // Never destroyed, so the lock outlives the registry and the held map at process exit.
  static CriticalSectionLock* s_pLock = new CriticalSectionLock();  // never destroyed
  return *s_pLock;
}

// The acquire load skips the lock once the registry exists. Under the lock the pointer is checked
// again, so two threads never make two registries. The release store publishes the finished object
// to readers that take no lock.
SessionRegistry* SessionRegistry::Instance() {
  SessionRegistry* pRegistry = s_pInstance.load(std::memory_order_acquire);
  if (pRegistry) return pRegistry;
  RegistryLock lock;
  pRegistry = s_pInstance.load(std::memory_order_relaxed);
  if (!pRegistry) {
    pRegistry = new SessionRegistry();
    s_pInstance.store(pRegistry, std::memory_order_release);
  }
  return pRegistry;
}

void SessionRegistry::Destroy() {
  RegistryLock lock;
  // The pointer is cleared under the lock, so a later Instance call builds a new registry instead
  // of using this one.
  SessionRegistry* pRegistry = s_pInstance.exchange(nullptr);
  if (!pRegistry) return;
  pRegistry->CloseAll();
  delete pRegistry;
}

std::uint64_t SessionRegistry::GetThreadKey() { return static_cast<std::uint64_t>(platform::CurrentThreadId()); }

// Looks in this registry's map first, then for a session a destroyed registry left for this
// thread, then makes a new one. A new session is not opened here; Initialize or Execute opens it.
InterfaceSession* SessionRegistry::GetSession() {
  std::uint64_t nKey = GetThreadKey();
  RegistryLock lock;
  auto it = m_sessions.find(nKey);
  if (it != m_sessions.end()) return it->second;
  auto itHeld = HeldSessions().find(nKey);
  if (itHeld != HeldSessions().end()) {
    InterfaceSession* pHeld = itHeld->second;
    HeldSessions().erase(itHeld);
    m_sessions[nKey] = pHeld;
    return pHeld;
  }
  LOG_PROGRESS(texts::kLogNewSessionForThread, static_cast<unsigned long long>(nKey));
  InterfaceSession* pSession = new InterfaceSession();
  m_sessions[nKey] = pSession;
  return pSession;
}

// Searches both maps, because after Destroy the thread's session sits in the held map. A thread
// with no session gets true and nothing changes.
bool SessionRegistry::RemoveSession() {
  std::uint64_t nKey = GetThreadKey();
  InterfaceSession* pSession = nullptr;
  {
    RegistryLock lock;
    auto it = m_sessions.find(nKey);
    auto itHeld = HeldSessions().find(nKey);
    if (it != m_sessions.end()) {
      pSession = it->second;
      m_sessions.erase(it);
    } else if (itHeld != HeldSessions().end()) {
      pSession = itHeld->second;
      HeldSessions().erase(itHeld);
    } else {
      return true;
    }
  }
  // Closed outside the lock: a transport's closing may run the helper.
  pSession->Close();
  delete pSession;
  return true;
}

bool SessionRegistry::CloseAll() {
  // Only the calling thread's session is closed here: another thread's
  // transport belongs to that thread and is closed by its own release.
  RemoveSession();
  RegistryLock lock;
  // Other threads' sessions move to the held map whole, with their transport and settings.
  for (const auto& entry : m_sessions) HeldSessions()[entry.first] = entry.second;
  m_sessions.clear();
  return true;
}

void SessionRegistry::SetSettings(const InterfaceSettings& settings) {
  RegistryLock lock;
  m_settings = settings;
}

InterfaceSettings SessionRegistry::GetSettings() const {
  RegistryLock lock;
  return m_settings;
}

std::size_t SessionRegistry::GetSessionCount() const {
  RegistryLock lock;
  return m_sessions.size();
}

// --- InterfaceSession ----------------------------------------------------------------

InterfaceSession::InterfaceSession() : m_pSettings(new InterfaceSettings()) {}

InterfaceSession::~InterfaceSession() { Close(); }

bool InterfaceSession::Open(const InterfaceSettings* pOverride) {
  // A session that is already open keeps its transport and settings.
  if (m_bOpen) return true;
  m_pTransport = CreateTransport();
  if (!m_pTransport) {
    LOG_WARNING(texts::kLogNoTransport);
    return false;
  }
  // Close deletes the settings record, so a reopened session needs a new one.
  if (!m_pSettings) m_pSettings = new InterfaceSettings();
  InterfaceSettings shared = SessionRegistry::Instance()->GetSettings();
  // Only these four fields are copied from the registry's settings.
  m_pSettings->m_nSetting1 = shared.m_nSetting1;
  m_pSettings->m_nSetting2 = shared.m_nSetting2;
  m_pSettings->m_nAttempts = shared.m_nAttempts;
  m_pSettings->m_nRetryDelayMs = shared.m_nRetryDelayMs;
  // When the description loads, the values found in it overwrite these fields and the session
  // forces its record onto every request. Otherwise pOverride, if given, replaces the whole
  // record, and a caller's own record takes precedence.
  if (!(g_interfaceDescription.Load() && LoadDescription())) {
    LOG_WARNING(texts::kLogNoDescription);
    m_bForceSettings = false;
    if (pOverride) *m_pSettings = *pOverride;
  }
  m_bOpen = true;
  return true;
}

bool InterfaceSession::LoadDescription() {
  struct Setting {
    const char* pName;
    std::int32_t InterfaceSettings::*pField;
  };
  static const Setting kSettings[] = {{texts::kSettingAttempts, &InterfaceSettings::m_nAttempts},
                                      {texts::kSetting1, &InterfaceSettings::m_nSetting1},
                                      {texts::kSetting2, &InterfaceSettings::m_nSetting2},
                                      {texts::kSettingRetryDelay, &InterfaceSettings::m_nRetryDelayMs}};
  for (const Setting& setting : kSettings) {
    int nValue = 0;
    // A missing or out-of-range entry leaves that field at the value copied from the registry.
    if (g_interfaceDescription.GetIntValue(FromNarrow(setting.pName), nValue)) m_pSettings->*setting.pField = nValue;
  }
  // Set even when no entry was found, so any loaded description forces the session's record.
  m_bForceSettings = true;
  return true;
}

int InterfaceSession::Execute(RequestBuffer* pBuffer) {
  // A session used before Initialize opens itself. A failed open shows up as the null transport
  // checked next.
  if (!m_bOpen) Open(nullptr);
  if (!m_pTransport || !pBuffer) return kResultNoSession;
  InterfaceSettings* pCallerRecord = pBuffer->GetSettingsRecord();
  // Example: with a description loaded, the session's record replaces the caller's. Without one,
  // the caller's record is used, and the session's record only fills a missing one.
  if (m_bForceSettings || !pCallerRecord) pBuffer->SetSettingsRecord(m_pSettings);
  int nResult = m_pTransport->Transact(pBuffer);
  // The session's record dies with the session: the caller's request never
  // keeps a reference to it.
  pBuffer->SetSettingsRecord(pCallerRecord);
  return nResult;
}

// Deleting the null pointers a second call finds does nothing; the destructor calls this too.
bool InterfaceSession::Close() {
  delete m_pTransport;
  m_pTransport = nullptr;
  delete m_pSettings;
  m_pSettings = nullptr;
  m_bOpen = false;
  return true;
}

// The path is shared by all sessions, not kept by this one.
void InterfaceSession::SetDescriptionPath(WideString sPath) { g_interfaceDescription.SetPath(sPath); }

// --- InterfaceDescription ------------------------------------------------------------

InterfaceDescription::InterfaceDescription() = default;

InterfaceDescription::~InterfaceDescription() { ReleaseDocument(); }

bool InterfaceDescription::Load() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return LoadLocked();
}

bool InterfaceDescription::LoadLocked() {
  if (m_bLoaded) return true;
  // An empty path falls back to the library's default description path.
  std::string sPath = m_sPath.empty() ? InterfaceDescriptionPath() : m_sPath.ToNarrow();
  if (!PathExists(sPath)) {
    LOG_WARNING(texts::kLogDescriptionFileNotFound, sPath.c_str());
    return false;
  }
  // Its numbers steer the library's waits and retries: only a file that
  // nobody but root or this user can have changed is read.
  std::string sWhy;
  if (!platform::IsTrustedPath(sPath, sWhy)) {
    LOG_WARNING(texts::kLogDescriptionFileNotTrusted, sWhy.c_str());
    return false;
  }
  InitializeParserOnce();
  // No network, no entity expansion, no external subset.
  m_pDocument = xmlReadFile(sPath.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!m_pDocument) {
    LOG_WARNING(texts::kLogDescriptionFileDoesNotParse, sPath.c_str());
    return false;
  }
  m_bLoaded = true;
  return true;
}

xmlNode* InterfaceDescription::FindSection() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return FindSectionLocked();
}

xmlNode* InterfaceDescription::FindSectionLocked() {
  // The section is the first marked child of the first marked child of the root element. It is
  // cached until ReleaseDocument.
  if (m_pSection) return m_pSection;
  xmlNode* pRoot = m_pDocument ? xmlDocGetRootElement(m_pDocument) : nullptr;
  if (!pRoot) {
    LOG_WARNING(texts::kLogDescriptionHasNoRootElement);
    return nullptr;
  }
  xmlNode* pFirst = FirstChildWithSectionAttribute(pRoot);
  if (!pFirst) {
    LOG_WARNING(texts::kLogDescriptionHasNoSection);
    return nullptr;
  }
  // A null result is not cached, so each later call searches again.
  m_pSection = FirstChildWithSectionAttribute(pFirst);
  return m_pSection;
}

bool InterfaceDescription::GetIntValue(WideString sName, int& nValue) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  std::string sNarrowName = sName.ToNarrow();
  // Loads on demand, so no earlier Load is needed. Both calls run under the same recursive lock.
  if (!m_bLoaded && !LoadLocked()) {
    LOG_WARNING(texts::kLogNoDescriptionFor, sNarrowName.c_str());
    return false;
  }
  xmlNode* pSection = FindSectionLocked();
  if (!pSection) {
    LOG_WARNING(texts::kLogNoSectionFor, sNarrowName.c_str());
    return false;
  }
  for (xmlNode* pChild = pSection->children; pChild; pChild = pChild->next) {
    // The element name must match exactly. Only the first element with the name is read, and a bad
    // value there is not retried with a later one.
    if (pChild->type != XML_ELEMENT_NODE || sNarrowName != reinterpret_cast<const char*>(pChild->name)) continue;
    if (!ReadBoundedInt(OwnText(pChild), nValue)) {
      LOG_WARNING(texts::kLogSettingOutOfRange, sNarrowName.c_str());
      return false;
    }
    return true;
  }
  LOG_WARNING(texts::kLogSettingNotFound, sNarrowName.c_str());
  return false;
}

void InterfaceDescription::SetPath(WideString sPath) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // The same path keeps the parsed document. Any other path drops it, so the next load parses the
  // new file.
  if (sPath == m_sPath) return;
  ReleaseDocument();
  m_sPath = sPath;
}

bool InterfaceDescription::ReleaseDocument() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (m_pDocument) xmlFreeDoc(m_pDocument);
  m_pDocument = nullptr;
  // The cached section points into the freed document, so it is cleared along with it.
  m_pSection = nullptr;
  m_bLoaded = false;
  return true;
}

// --- Log archive ---------------------------------------------------------------------

bool ArchiveLogFiles() {
  // Without the diagnostics key, nothing is archived.
  if (!DiagnosticsKeyExists()) return false;
  return ArchiveLogFiles(FilePath(FromNarrow(EchoLogPath())), FilePath(FromNarrow(LogFilePath())));
}

}  // namespace sysmgmt
