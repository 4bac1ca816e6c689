#include "EngineCheck.h"

#include "BuilderTexts.h"
#include "package/InstallerCommand.h"

namespace builder {

std::vector<InstallerProgram> EntriesNeedingEngine(const std::string& sInstallerPath) {
  std::vector<InstallerProgram> vEntries;
  for (const InstallerProgram& entry : InstallerPrograms(sInstallerPath, kEntryExeQuery)) {
    // The runner's own normalisation decides, so the two never differ.
    InstallerCommand command;
    command.m_strExe = entry.sValue;
    command.NormalizeMsiCommand();
    if (command.m_strExe != entry.sValue || command.m_strExe == kEngineName) vEntries.push_back(entry);
  }
  return vEntries;
}

}  // namespace builder
