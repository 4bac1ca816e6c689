/*
 * Creates a uniquely named hidden file in a folder with mkstemp and keeps only its path. The
 * destructor unlinks that path unless CommitAs has renamed the file onto its target.
 */
#include "TempFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "BuilderTexts.h"
#include "platform/system/UniqueFd.h"

namespace builder {

TempFile::~TempFile() {
  if (!m_sPath.empty()) unlink(m_sPath.c_str());
}

bool TempFile::Create(const std::string& sFolder, const std::string& sStem, std::string& sError) {
  std::string sTemplate = sFolder + "/." + sStem + ".XXXXXX";
  // mkstemp replaces the XXXXXX in place, so it needs a writable, null-terminated copy.
  std::vector<char> name(sTemplate.begin(), sTemplate.end());
  name.push_back('\0');
  // Only the name is wanted: the package is written through it.
  const platform::UniqueFd file(mkstemp(name.data()));
  if (!file) return sError = kMsgCannotCreate + sTemplate + ": " + std::strerror(errno), false;
  m_sPath = name.data();
  return true;
}

bool TempFile::CommitAs(const std::string& sTarget, unsigned nMode, std::string& sError) {
  if (chmod(m_sPath.c_str(), static_cast<mode_t>(nMode)) != 0 || std::rename(m_sPath.c_str(), sTarget.c_str()) != 0) {
    sError = kMsgCannotWrite + sTarget + ": " + std::strerror(errno);
    return false;
  }
  // With the path cleared, the destructor no longer removes what is now the target.
  m_sPath.clear();
  return true;
}

}  // namespace builder
