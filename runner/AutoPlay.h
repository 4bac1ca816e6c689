// The current user's AutoPlay setting, switched off for the time of the
// platform query: the probe makes the platform expose a volume, which must
// not start anything. SaveAutoPlay keeps the value found (whatever its
// type, so a value that is not a number is written back as it was),
// DisableAutoPlay sets it to 1, RestoreAutoPlay writes the saved value
// back or, when there was none, deletes the value again. A key that
// SaveAutoPlay has to create is a volatile key.
#pragma once

#include <cstdint>
#include <string>

// What SaveAutoPlay found. "Nothing saved" is its own flag, so every stored
// value, 0xFFFFFFFF included, is written back as it was.
struct SavedAutoPlay {
  bool m_bSaved = false;
  std::uint32_t m_nType = 0;
  std::string m_sData;
};

extern SavedAutoPlay g_savedAutoPlay;
extern const wchar_t* const g_autoPlayKeyPath;

void SaveAutoPlay();
void DisableAutoPlay();
void RestoreAutoPlay();

// Restores AutoPlay when it leaves its scope, on every way out.
class AutoPlayRestorer {
 public:
  AutoPlayRestorer() = default;
  ~AutoPlayRestorer() { RestoreAutoPlay(); }
  AutoPlayRestorer(const AutoPlayRestorer&) = delete;
  AutoPlayRestorer& operator=(const AutoPlayRestorer&) = delete;
};
