// The calling interface: carries requests to the platform's BIOS calling
// interface and brings the replies back in the same buffer. Each thread
// that uses it has a session of its own (found by its thread id in one
// process-wide registry) with its transport and its tuning record; an
// optional description file tunes the sessions.
//
// Calling order: create a CallingInterface; Initialize on the thread that
// will send requests; any number of Dispatch calls on that thread;
// ReleaseSession on the same thread; delete the object (which closes every
// session left, closes the logger and, with the diagnostics key, archives
// the log files). Nothing here throws to the caller.
//
// The registry's map and settings are read and written only under its lock,
// and the registry is created behind an atomic pointer, so any thread may
// start; a session is closed only by its own thread or at shut-down.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

#include "sysmgmt/LibraryLogger.h"
#include "sysmgmt/RequestBuffer.h"
#include "sysmgmt/ResultCodes.h"
#include "sysmgmt/WideString.h"

struct _xmlDoc;
struct _xmlNode;

namespace sysmgmt {

class Transport;

class CallingInterface {
 public:
  CallingInterface() = default;
  virtual ~CallingInterface();
  CallingInterface(const CallingInterface&) = delete;
  CallingInterface& operator=(const CallingInterface&) = delete;

  // 0, 257 (no session), or the service check's 272, 273, 274.
  int Initialize(InterfaceSettings* pSettings);
  int InitializeWithDescription(WideString sPath);
  // 257 for a null request or a session that cannot be opened; else the
  // transport's result.
  int Dispatch(CallingInterfaceRequest* pRequest);
  // Removes and closes the calling thread's session; always 1.
  int ReleaseSession();
  // Configures the library logger when the marker file is readable.
  void LoadSettings();
};

class InterfaceSession {
 public:
  InterfaceSession();
  ~InterfaceSession();
  InterfaceSession(const InterfaceSession&) = delete;
  InterfaceSession& operator=(const InterfaceSession&) = delete;

  bool Open(const InterfaceSettings* pOverride);
  bool LoadDescription();
  int Execute(RequestBuffer* pBuffer);
  bool Close();
  void SetDescriptionPath(WideString sPath);

  // For tests and log lines.
  bool IsOpen() const { return m_bOpen; }
  bool IsForcingSettings() const { return m_bForceSettings; }
  const InterfaceSettings* GetSettings() const { return m_pSettings; }
  const Transport* GetTransport() const { return m_pTransport; }

 private:
  Transport* m_pTransport = nullptr;
  bool m_bOpen = false;
  bool m_bForceSettings = false;
  InterfaceSettings* m_pSettings;
};

class SessionRegistry {
 public:
  static SessionRegistry* Instance();
  static void Destroy();
  static CriticalSectionLock& GetLock();
  static std::uint64_t GetThreadKey();

  // The calling thread's session, created when missing.
  InterfaceSession* GetSession();
  // The calling thread's session only (also one its thread held when an
  // earlier registry was destroyed); true.
  bool RemoveSession();
  // Closes the calling thread's session; other threads' sessions are kept
  // for their own threads to close (their transports are theirs).
  bool CloseAll();
  void SetSettings(const InterfaceSettings& settings);
  InterfaceSettings GetSettings() const;
  // For tests: the number of sessions.
  std::size_t GetSessionCount() const;

 private:
  SessionRegistry();
  std::map<std::uint64_t, InterfaceSession*> m_sessions;
  InterfaceSettings m_settings;
  static std::atomic<SessionRegistry*> s_pInstance;
};

// The description file: an XML document whose section (the first child of
// the root with the section attribute's value, then its first child with
// the same) holds the settings as child elements with decimal text. Parsed
// once, without network access and without expanding entities; safe to use
// from several threads.
class InterfaceDescription {
 public:
  InterfaceDescription();
  virtual bool Load();
  virtual ~InterfaceDescription();
  _xmlNode* FindSection();
  // False when the file, the section or the setting is missing, or when its
  // number does not fit 32 bits.
  bool GetIntValue(WideString sName, int& nValue);
  // A new path drops the document read from the old one.
  void SetPath(WideString sPath);
  bool ReleaseDocument();

 private:
  bool LoadLocked();
  _xmlNode* FindSectionLocked();
  std::recursive_mutex m_lock;
  WideString m_sPath;  // empty: the library folder's description file
  bool m_bLoaded = false;
  _xmlDoc* m_pDocument = nullptr;
  _xmlNode* m_pSection = nullptr;
};

extern InterfaceDescription g_interfaceDescription;

// The shut-down archive of the two log files, made only while the
// diagnostics key exists.
bool ArchiveLogFiles();

}  // namespace sysmgmt
