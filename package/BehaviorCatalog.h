// The command-line model: the package's behaviors (modes of operation), its
// parameters, the options that select them, the result table and the help
// texts. Loaded once at start-up; matches one parsed command line to a
// behavior and its values. It does not parse the command line itself (the
// runner does) and decides nothing about support or applicability.
#pragma once

#include <list>
#include <map>
#include <string>

#include "package/XmlDocument.h"
#include "platform/windows/CString.h"

// One command-line option of a behavior or parameter. Its key is kept in
// lower case: option names are compared without regard to letter case.
class Option {
 public:
  Option() = default;
  Option(const std::string& strKey, bool bRequiresValue);
  std::string GetKey() const { return m_strKey; }
  bool RequiresValue() const { return m_bRequiresValue; }

  std::string m_strKey;
  bool m_bRequiresValue = false;
};

class Behavior {
 public:
  std::string GetName() const { return m_strName; }
  std::string GetCapabilityBit() const { return m_strCapabilityBit; }
  std::string GetSupport() const { return m_strSupport; }
  std::list<Option> GetValidOptions() const { return m_validOptions; }
  std::list<Option> GetInvalidOptions() const { return m_invalidOptions; }
  void AddValidOption(const Option& option) { m_validOptions.push_back(option); }
  void AddInvalidOption(const Option& option) { m_invalidOptions.push_back(option); }

  std::string m_strName;
  std::string m_strCapabilityBit;
  std::string m_strSupport;
  std::list<Option> m_validOptions;    // must all be given
  std::list<Option> m_invalidOptions;  // none may be given
};

class Parameter {
 public:
  std::string GetName() const { return m_strName; }
  std::string GetCapabilityBit() const { return m_strCapabilityBit; }
  std::string GetSupport() const { return m_strSupport; }
  std::list<Option> GetOptions() const { return m_options; }
  void AddOption(const Option& option) { m_options.push_back(option); }

  std::string m_strName;
  std::string m_strCapabilityBit;
  std::string m_strSupport;
  std::list<Option> m_options;  // must all be given for the parameter to be taken
};

// The help output of one behavior or parameter.
struct HelpEntry {
  CString m_strOption;
  CString m_strExample;
  CString m_strDescription;
  CString m_strNote;
};

class BehaviorCatalog {
 public:
  // An empty path reads the embedded model. Throws XmlException when the
  // document does not load.
  explicit BehaviorCatalog(const std::string& strPath);
  BehaviorCatalog(const BehaviorCatalog&) = delete;
  BehaviorCatalog& operator=(const BehaviorCatalog&) = delete;

  // The first behavior the command line (option name to value) selects, or
  // the empty text; collects the behavior's and the parameters' values.
  std::string MatchBehavior(const std::map<std::string, std::string>& mapCommandLine);
  std::string GetBehaviorValue() const;
  std::map<std::string, std::string> GetParameterValues() const { return m_mapParameterValues; }

  std::list<Behavior> GetBehaviors() const { return m_behaviors; }
  std::list<Parameter> GetParameters() const { return m_parameters; }

  std::string LookupReferenceText(const std::string& strKey) const;
  std::string ReverseLookupReferenceText(const std::string& strText) const;
  std::string LookupAttributePair(const std::string& strKey) const;

  bool GetHelpData(const std::string& strName, HelpEntry& entry);

 private:
  void ReadBehaviors();
  void ReadParameters();
  void ReadResultTable();

  XmlDocument m_xml;
  std::list<Behavior> m_behaviors;
  std::list<Parameter> m_parameters;
  std::map<std::string, std::string> m_mapBehaviorOptionValues;
  std::map<std::string, std::string> m_mapParameterValues;
  std::map<std::string, std::string> m_mapReferenceTexts;
  std::map<std::string, std::string> m_mapAttributePairs;
};

// A copy of the text with every ASCII letter in lower case.
std::string ToLowerText(const std::string& strText);
