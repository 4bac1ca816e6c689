// A new file with a unique name in a given folder, removed again unless it
// is committed, so a failed build leaves nothing behind.
#pragma once

#include <string>

namespace builder {

class TempFile {
 public:
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  // Creates "<folder>/.<stem>.XXXXXX" exclusively, mode 0600.
  bool Create(const std::string& sFolder, const std::string& sStem, std::string& sError);
  const std::string& Path() const { return m_sPath; }
  // Sets the mode and renames the file onto sTarget; it is then no longer
  // removed.
  bool CommitAs(const std::string& sTarget, unsigned nMode, std::string& sError);

 private:
  std::string m_sPath;
};

}  // namespace builder
