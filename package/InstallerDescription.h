// The installer model: which installer the payload holds and how to call it
// (installer entries per architecture, the argument elements and containers
// of each behavior and parameter), and the package facts the runner asks
// for. Builds the InstallerCommand of a run; it starts nothing.
//
// Values from the command line end up in the argument text. A value that
// could change which arguments the installer receives (a double quote, a
// line break, a NUL, or a trailing backslash that would escape a closing
// quote) makes the build fail instead of reaching the installer.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "package/InstallerCommand.h"
#include "package/XmlDocument.h"

// One argument-producing element and the value it inserts.
struct ArgumentItem {
  NodeInfo m_node;
  std::string m_strValue;
};

// One container element and the member items whose joined texts replace
// the placeholder in the container's own text.
struct ArgumentContainer {
  std::vector<ArgumentItem> m_vItems;
  ArgumentItem m_container;
};

class InstallerDescription {
 public:
  // An empty path reads the embedded model. A model that does not load is
  // logged and answers every query as for an absent element.
  explicit InstallerDescription(std::string strPath);
  ~InstallerDescription();
  InstallerDescription(const InstallerDescription&) = delete;
  InstallerDescription& operator=(const InstallerDescription&) = delete;

  InstallerCommand GetInstallerCommand(std::string strBehavior, std::string strBehaviorValue,
                                       std::map<std::string, std::string> mapParameters);
  InstallerCommand GetPayloadCommand(std::string strArguments);
  // Every supported behavior's command with sample values, one line each.
  std::string BehaviorCommandList();

  // Package facts.
  bool IsPackGroupSupported(std::string strId);
  bool IsListed(std::string strId);
  std::vector<std::string> GetSupportedBehaviors();
  std::vector<std::string> GetSupportedParameters();
  std::string GetExitCodeResult(std::string strCode);
  std::string GetDriverArchive();
  std::string GetExecutionTimeout();
  std::vector<std::string> GetOsCodes();
  bool HasAttributeValue();
  int GetSpecificationMajorVersion();
  std::string GetPackageGrouping();
  std::string GetInstallerType();
  bool ValidateSupportedOsBuildNumbers();
  int GetBaseOsBuildNumber(std::vector<int>& vBuildNumbers);
  std::set<int> GetBuildNumbers();
  int GetHighestBuildNumberUpTo(unsigned int nLimit);

 private:
  bool ChooseEntry(InstallerCommand& command);
  bool ReadArchEntry(const char* pExeQuery, const char* pArgsQuery, const char* pSeparator, const wchar_t* pTooMany,
                     InstallerCommand& command, bool& bFound);
  bool ReadNoArchEntry(InstallerCommand& command, bool& bFound);
  void CollectArgumentItems(const std::string& strPrefix, const std::string& strValue);
  void AddArgumentItem(const NodeInfo& node, const std::string& strValue);
  ArgumentItem MakeItem(const NodeInfo& node, const std::string& strValue) const;
  void GroupContainers(std::vector<std::vector<NodeInfo>>& vTrees, const std::string& strValue);
  std::string FindContainer(const std::vector<NodeInfo>& vTree) const;
  void AppendToContainer(ArgumentContainer& container, const std::vector<NodeInfo>& vTree, const std::string& strValue);
  std::string BuildArguments();
  std::string BuildArgument(ArgumentItem& item);
  std::string BuildContainerArgument(ArgumentContainer& container);
  bool CheckValue(const std::string& strValue);
  bool HasAnyNode(const std::string& strQuery);
  std::string SingleValue(const char* pQuery);

  XmlDocument m_xml;
  std::vector<ArgumentItem> m_vArgumentItems;
  std::vector<ArgumentContainer> m_vArgumentContainers;
  bool m_bUnsafeValue = false;  // a value of the command being built was refused
};

// True when the text is not empty and holds decimal digits only.
bool IsAllDigits(const std::string& strText);
