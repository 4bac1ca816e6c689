#include "DescriptionCheck.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <set>

#include "BuilderTexts.h"
#include "common/Convert.h"
#include "package/InstallerCommand.h"
#include "package/PackageTexts.h"
#include "platform/system/ProcessErrors.h"
#include "platform/text/OutsideText.h"

namespace builder {

using descriptionrules::Description;

bool CheckDescription(const std::string& sPath, Description kind, std::string& sError) {
  xmlDocPtr pDoc = descriptionrules::ParseDescriptionFile(sPath.c_str(), sError);
  if (!pDoc) return false;
  const bool bKept = descriptionrules::CheckRoot(pDoc, kind, sError);
  xmlFreeDoc(pDoc);
  return bKept;
}

namespace {

using Nodes = std::vector<xmlNodePtr>;

// One description, parsed, with the readers' two prefixes bound; empty when
// it does not load or breaks a rule (CheckDescription has said why).
class Document {
 public:
  Document(const std::string& sPackageDir, Description kind) : m_pFile(descriptionrules::RootRuleOf(kind).pFile) {
    std::string sWhy;
    m_pDoc = descriptionrules::ParseDescriptionFile((sPackageDir + "/" + m_pFile).c_str(), sWhy);
    if (m_pDoc && !descriptionrules::CheckRoot(m_pDoc, kind, sWhy)) {
      xmlFreeDoc(m_pDoc);
      m_pDoc = nullptr;
    }
    if (!m_pDoc) return;
    m_pContext = xmlXPathNewContext(m_pDoc);
    if (!m_pContext) return;
    const std::pair<const char*, Description> prefixes[] = {{"c", Description::kCommandLineModel},
                                                            {"i", Description::kInstallerModel}};
    for (const auto& prefix : prefixes) {
      xmlXPathRegisterNs(m_pContext, reinterpret_cast<const xmlChar*>(prefix.first),
                         reinterpret_cast<const xmlChar*>(descriptionrules::RootRuleOf(prefix.second).pNamespace));
    }
  }
  ~Document() {
    if (m_pContext) xmlXPathFreeContext(m_pContext);
    if (m_pDoc) xmlFreeDoc(m_pDoc);
  }
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  bool IsLoaded() const { return m_pContext != nullptr; }
  xmlNodePtr Root() const { return xmlDocGetRootElement(m_pDoc); }
  Nodes Select(const std::string& sQuery) const {
    Nodes vNodes;
    if (!m_pContext) return vNodes;
    xmlXPathObjectPtr pResult = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(sQuery.c_str()), m_pContext);
    if (pResult && pResult->nodesetval) {
      for (int i = 0; i < pResult->nodesetval->nodeNr; ++i) vNodes.push_back(pResult->nodesetval->nodeTab[i]);
    }
    xmlXPathFreeObject(pResult);
    return vNodes;
  }
  // "FILE:LINE: " of a node.
  std::string Where(xmlNodePtr pNode) const {
    return std::string(m_pFile) + ":" + std::to_string(pNode ? xmlGetLineNo(pNode) : 0) + ": ";
  }

 private:
  const char* m_pFile;
  xmlDocPtr m_pDoc = nullptr;
  xmlXPathContextPtr m_pContext = nullptr;
};

// Each finding quotes the author's values, which may hold line breaks or
// other control characters; one finding stays one line.
class Findings {
 public:
  void Refuse(const Document& doc, xmlNodePtr pNode, const std::string& sText) {
    m_vFound.push_back({true, platform::EscapeOutsideText(doc.Where(pNode) + sText)});
  }
  void Warn(const Document& doc, xmlNodePtr pNode, const std::string& sText) {
    m_vFound.push_back({false, platform::EscapeOutsideText(doc.Where(pNode) + sText)});
  }
  std::vector<Finding> Take() { return std::move(m_vFound); }

 private:
  std::vector<Finding> m_vFound;
};

bool HasAttribute(xmlNodePtr pNode, const char* pName) {
  return xmlHasProp(pNode, reinterpret_cast<const xmlChar*>(pName)) != nullptr;
}

std::string Attribute(xmlNodePtr pNode, const char* pName) {
  xmlChar* pValue = xmlGetProp(pNode, reinterpret_cast<const xmlChar*>(pName));
  std::string sValue = pValue ? reinterpret_cast<const char*>(pValue) : "";
  xmlFree(pValue);
  return sValue;
}

std::string Text(xmlNodePtr pNode) {
  xmlChar* pText = xmlNodeGetContent(pNode);
  std::string sText = pText ? reinterpret_cast<const char*>(pText) : "";
  xmlFree(pText);
  return sText;
}

// name="value" pairs of every attribute of the element, for a message.
std::string AttributeList(xmlNodePtr pNode) {
  std::string sList;
  for (xmlAttrPtr pAttr = pNode->properties; pAttr; pAttr = pAttr->next) {
    sList += (sList.empty() ? "" : " ") + std::string(reinterpret_cast<const char*>(pAttr->name)) + "=\"" +
             Attribute(pNode, reinterpret_cast<const char*>(pAttr->name)) + "\"";
  }
  return sList;
}

// A text goes into a query as a literal, in the quotes it does not hold;
// one holding both kinds is never equal to anything the query could name.
std::string Literal(const std::string& sText) {
  return sText.find('\'') == std::string::npos ? "'" + sText + "'" : "\"" + sText + "\"";
}

bool IsNumber(const std::string& sText) {
  const char* pStart = sText.c_str();
  while (*pStart == ' ' || *pStart == '\t' || *pStart == '\n' || *pStart == '\r') ++pStart;
  char* pEnd = nullptr;
  std::strtol(pStart, &pEnd, 10);
  return pEnd != pStart;
}

std::string Quoted(const std::string& sText) { return "\"" + sText + "\""; }

std::string Joined(const std::set<std::string>& names) {
  std::string sList;
  for (const std::string& sName : names) sList += (sList.empty() ? "" : ", ") + sName;
  return sList.empty() ? "none" : sList;
}

// The numeric text of a code id, as the runner finds it: only a code id
// that names exactly one code has one.
bool CodeOf(const Document& cmdline, const std::string& sId, std::string& sCode) {
  if (sId.find('\'') != std::string::npos && sId.find('"') != std::string::npos) return false;
  const Nodes vCodes = cmdline.Select("//c:codes/c:code[@id=" + Literal(sId) + "]");
  if (vCodes.size() != 1) return false;
  sCode = Text(vCodes.front());
  return true;
}

// Options whose requirement the runner does not know are dropped, so the
// behavior matches command lines its author meant it not to.
void CheckBehaviorOptions(const Document& cmdline, xmlNodePtr pBehavior, const std::string& sName, Findings& findings) {
  for (xmlNodePtr pOption = pBehavior->children; pOption; pOption = pOption->next) {
    if (pOption->type != XML_ELEMENT_NODE || std::strcmp(reinterpret_cast<const char*>(pOption->name), "option") != 0) {
      continue;
    }
    const std::string sRequire = Attribute(pOption, "require");
    if (sRequire == "given" || sRequire == "absent") continue;
    const std::string sWhat = HasAttribute(pOption, "require")
                                  ? "require=" + Quoted(sRequire) + " is neither \"given\" nor \"absent\""
                                  : "has no require attribute (it has: " + AttributeList(pOption) + ")";
    findings.Refuse(cmdline, pOption,
                    "option " + Quoted(Text(pOption)) + " of behavior " + Quoted(sName) + ": " + sWhat +
                        ", so the runner ignores the option");
  }
}

void CheckBehaviors(const Document& cmdline, std::set<std::string>& names, Findings& findings) {
  for (xmlNodePtr pBehavior : cmdline.Select("//c:behaviors/c:behavior")) {
    if (!HasAttribute(pBehavior, "name")) {
      findings.Warn(cmdline, pBehavior, "a behavior without a name attribute, which the runner skips");
      continue;
    }
    const std::string sName = Attribute(pBehavior, "name");
    names.insert(sName);
    CheckBehaviorOptions(cmdline, pBehavior, sName, findings);
  }
}

void CheckResult(const Document& cmdline, xmlNodePtr pResult, const std::string& sKey, Findings& findings) {
  if (!HasAttribute(pResult, "id") || !HasAttribute(pResult, "category")) {
    findings.Warn(cmdline, pResult,
                  "result " + Quoted(sKey) +
                      " has no category (id= and category=), so a run with it counts as "
                      "failed");
    return;
  }
  const std::string sId = Attribute(pResult, "id");
  const std::string sCategory = Attribute(pResult, "category");
  if (sId != sKey) {
    findings.Warn(cmdline, pResult,
                  "result " + Quoted(sKey) + " gives its category to id=" + Quoted(sId) +
                      "; the runner looks a result's category up by its key");
  }
  if (sCategory != "SUCCESS" && sCategory != "REBOOT" && sCategory != "FAILURE") {
    findings.Warn(cmdline, pResult,
                  "result " + Quoted(sKey) + ": category=" + Quoted(sCategory) +
                      " is none of SUCCESS, REBOOT, FAILURE, so a run with it counts as failed");
  }
}

std::set<std::string> CheckResults(const Document& cmdline, Findings& findings) {
  std::set<std::string> keys;
  for (xmlNodePtr pResult : cmdline.Select("//c:results/c:result")) {
    if (!HasAttribute(pResult, "key")) {
      findings.Warn(cmdline, pResult, "a result without a key attribute, which the runner skips");
      continue;
    }
    const std::string sKey = Attribute(pResult, "key");
    if (!keys.insert(sKey).second) continue;  // the first row of a key is the one read
    CheckResult(cmdline, pResult, sKey, findings);
  }
  return keys;
}

// Calls repeated for each of the nodes whose attribute's value an earlier
// one already gave, with the line of that first one.
void ForEachRepeat(const Nodes& vNodes, const char* pAttribute,
                   const std::function<void(xmlNodePtr, const std::string&, long)>& repeated) {
  std::map<std::string, long> first;
  for (xmlNodePtr pNode : vNodes) {
    if (!HasAttribute(pNode, pAttribute)) continue;
    const std::string sValue = Attribute(pNode, pAttribute);
    const auto inserted = first.emplace(sValue, xmlGetLineNo(pNode));
    if (!inserted.second) repeated(pNode, sValue, inserted.first->second);
  }
}

// The element of each first occurrence of an attribute's value among the
// nodes; a later one is refused as given twice.
void RefuseRepeats(const Document& cmdline, const Nodes& vNodes, const char* pAttribute, const char* pWhat,
                   const std::string& sEffect, Findings& findings) {
  ForEachRepeat(vNodes, pAttribute, [&](xmlNodePtr pNode, const std::string& sValue, long nFirstLine) {
    findings.Refuse(cmdline, pNode,
                    std::string(pWhat) + " " + Quoted(sValue) + " is given twice (first at line " +
                        std::to_string(nFirstLine) + "), " + sEffect);
  });
}

// Why a result row has no code the runner can read, or empty when it has
// one (its number in sCode). A code id given twice is refused on its own.
std::string MissingCode(const Document& cmdline, xmlNodePtr pResult, std::string& sCode) {
  if (!HasAttribute(pResult, "code")) return "it has no code= attribute";
  const std::string sId = Attribute(pResult, "code");
  if (CodeOf(cmdline, sId, sCode)) {
    return IsNumber(sCode) ? std::string() : "its code " + Quoted(sCode) + " is not a number";
  }
  const bool bRepeated = !cmdline.Select("//c:codes/c:code[@id=" + Literal(sId) + "]").empty();
  return bRepeated ? std::string() : "code=" + Quoted(sId) + " names no <code id=" + Quoted(sId) + ">";
}

// A failed run must exit with a code other than 0, or a caller that reads
// only the status takes it for an install that worked: every result row
// needs a code, the runner's own failure keys must be there, no failure
// (any category but SUCCESS and REBOOT, none included) may have code 0, and
// no key or code id may be given twice.
void CheckFailureCodes(const Document& cmdline, Findings& findings) {
  const Nodes vResults = cmdline.Select("//c:results/c:result");
  RefuseRepeats(cmdline, vResults, "key", "result key", "and the runner reads only the first", findings);
  RefuseRepeats(cmdline, cmdline.Select("//c:codes/c:code"), "id", "code id", "so no result that names it has a code",
                findings);
  std::set<std::string> seen;
  for (xmlNodePtr pResult : vResults) {
    if (!HasAttribute(pResult, "key") || !seen.insert(Attribute(pResult, "key")).second) continue;
    const std::string sKey = Attribute(pResult, "key");
    std::string sCode;
    const std::string sWhy = MissingCode(cmdline, pResult, sCode);
    if (!sWhy.empty()) {
      findings.Refuse(cmdline, pResult, "result " + Quoted(sKey) + " has no code: " + sWhy);
      continue;
    }
    const std::string sCategory = Attribute(pResult, "category");
    if (!sCode.empty() && std::strtol(sCode.c_str(), nullptr, 10) == 0 && sCategory != "SUCCESS" &&
        sCategory != "REBOOT") {
      findings.Refuse(cmdline, pResult,
                      "result " + Quoted(sKey) + " is a failure (category=" + Quoted(sCategory) +
                          ") whose code is 0; a failed run must exit with another code");
    }
  }
  const Nodes vTables = cmdline.Select("//c:results");
  for (const char* pKey : kRunnerResultKeys) {
    if (seen.count(pKey) != 0) continue;
    findings.Refuse(
        cmdline, vTables.empty() ? cmdline.Root() : vTables.front(),
        "the result table has no result " + Quoted(pKey) + ", which the runner picks for a refused or failed request");
  }
}

// The payload's installer, as the runner will start it. An absolute path
// names a file of the target machine, and the engine is no payload file.
class InstallerCheck {
 public:
  InstallerCheck(const Document& installer, const PayloadHasFile& hasFile, Findings& findings)
      : m_installer(installer), m_hasFile(hasFile), m_findings(findings) {
    // A maker's package may put its installer in a sub-folder chosen on
    // the target, so its path is only doubtful when missing.
    std::string sType;
    for (xmlNodePtr pPackage : installer.Select("//i:package")) sType = Attribute(pPackage, "type");
    for (char& c : sType) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    m_bMaker = sType == kMakerInstallerType;
  }

  void CheckEntries() {
    const Nodes vExes = m_installer.Select("//i:entries/i:entry/i:exe");
    if (vExes.empty()) {
      return m_findings.Refuse(m_installer, m_installer.Root(),
                               "no <exe> in <entries>: the package has no installer to start; give one or two");
    }
    if (vExes.size() > 2) {
      return m_findings.Refuse(m_installer, vExes[2],
                               std::to_string(vExes.size()) + " <exe> in <entries>; the runner takes one or two");
    }
    bool bTooMany = false;
    for (const char* pArch : {"64bit", "32bit", "x86"}) {
      const Nodes vArch = m_installer.Select(std::string("//i:entries/i:entry[@arch='") + pArch + "']/i:exe");
      if (vArch.size() > 1) {
        m_findings.Refuse(m_installer, vArch[1], std::string("a second <exe> for arch=\"") + pArch + "\"");
        bTooMany = true;
      }
    }
    const Nodes vPlain = m_installer.Select("//i:entries/i:entry[not(@arch)]");
    if (vPlain.size() > 1) {
      m_findings.Refuse(m_installer, vPlain[1], "a second <entry> without arch; the runner takes one");
      bTooMany = true;
    }
    for (xmlNodePtr pEntry : m_installer.Select("//i:entries/i:entry[@arch]")) {
      const std::string sArch = Attribute(pEntry, "arch");
      if (sArch != "64bit" && sArch != "32bit" && sArch != "x86") {
        m_findings.Warn(m_installer, pEntry,
                        "arch=" + Quoted(sArch) + " is none of 32bit, x86, 64bit, so the entry is never chosen");
      }
    }
    if (!bTooMany) CheckChosen();
  }

  void CheckPayloadCommand() {
    for (xmlNodePtr pExe : m_installer.Select("//i:payload/i:exe")) CheckExe(pExe, false);
  }

  // The <exe> refused as no file of the payload: its name is not what
  // is wrong with it.
  const std::set<xmlNodePtr>& Missing() const { return m_missing; }

 private:
  // The runner's choice: the 32-bit entry, else x86, else the one without
  // arch; a 64-bit one is never chosen.
  void CheckChosen() {
    const Nodes v32 = m_installer.Select("//i:entries/i:entry[@arch='32bit']/i:exe");
    const Nodes v86 = m_installer.Select("//i:entries/i:entry[@arch='x86']/i:exe");
    const Nodes vPlain = m_installer.Select("//i:entries/i:entry[not(@arch)]/i:exe");
    if (!v32.empty() && !v86.empty() && !vPlain.empty()) {
      return m_findings.Refuse(m_installer, vPlain.front(),
                               "32bit, x86 and an entry without arch all given; the runner takes at most two of them");
    }
    const Nodes& vChosen = !v32.empty() ? v32 : !v86.empty() ? v86 : vPlain;
    if (vChosen.empty()) {
      const xmlNodePtr pExe = m_installer.Select("//i:entries/i:entry/i:exe").front();
      const std::string sArch = Attribute(pExe->parent, "arch");
      return m_findings.Refuse(m_installer, pExe,
                               sArch == "64bit"
                                   ? "only a 64bit entry, which the runner never chooses: no installer to start"
                                   : "arch=" + Quoted(sArch) +
                                         " is none of 32bit, x86, 64bit, and no entry the "
                                         "runner chooses is left: no installer to start; write arch=\"32bit\" or "
                                         "leave arch out");
    }
    for (xmlNodePtr pExe : m_installer.Select("//i:entries/i:entry/i:exe")) CheckExe(pExe, pExe == vChosen.front());
  }

  void CheckExe(xmlNodePtr pExe, bool bChosen) {
    const std::string sExe = Text(pExe);
    if (sExe.find_first_not_of(kBlanks) == std::string::npos) {
      return m_findings.Refuse(m_installer, pExe, "an empty <exe>");
    }
    if (sExe[0] == '/' || IsEngine(sExe) || !m_hasFile || m_hasFile(sExe)) return;
    const std::string sText = "<exe>" + sExe + "</exe> is not a file of the payload" + NameHint(sExe);
    if (bChosen && !m_bMaker) {
      m_findings.Refuse(m_installer, pExe, sText);
      m_missing.insert(pExe);
    } else {
      m_findings.Warn(m_installer, pExe, sText);
    }
  }

  // What a name the payload lacks may have been meant as: the runner takes
  // the whole text of <exe> as the program's name.
  static std::string NameHint(const std::string& sExe) {
    const std::size_t nFirst = sExe.find_first_not_of(kBlanks);
    const std::size_t nLast = sExe.find_last_not_of(kBlanks);
    if (nFirst != 0 || nLast + 1 != sExe.size()) {
      return "; the runner takes the whole text as the program's name, the blanks and line breaks around it "
             "included: write <exe>" +
             sExe.substr(nFirst, nLast + 1 - nFirst) + "</exe>";
    }
    if (sExe.find(' ') != std::string::npos) {
      return "; the runner takes the whole text as the program's name, its space included, and passes none of "
             "it as an argument (arguments go in <args>)";
    }
    return std::string();
  }

  static bool IsEngine(const std::string& sExe) {
    for (const char* pEngine : {"msiexec", "msiexec.exe"}) {
      const std::size_t n = std::strlen(pEngine);
      if (sExe.compare(0, n, pEngine) == 0 && (sExe.size() == n || sExe[n] == ' ')) return true;
    }
    return false;
  }

  static constexpr const char* kBlanks = " \t\r\n";

  const Document& m_installer;
  const PayloadHasFile& m_hasFile;
  Findings& m_findings;
  bool m_bMaker = false;
  std::set<xmlNodePtr> m_missing;
};

// The runner looks an installer's exit code up by its plain decimal text,
// and it only ever has 0 to 255 (128 and up for an installer a signal
// ended) or 259, its mark for an installer still running at its time-out.
void CheckExitCodeValue(const Document& installer, xmlNodePtr pExit, const std::string& sCode, Findings& findings) {
  errno = 0;
  const long long nCode = std::strtoll(sCode.c_str(), nullptr, 10);
  const bool bHappens = errno != ERANGE && ((nCode >= 0 && nCode <= 255) ||
                                            nCode == static_cast<long long>(platform::process_error::kStillActive));
  if (!bHappens) {
    return findings.Refuse(installer, pExit,
                           "exit code=" + Quoted(sCode) + " never happens: an installer exits with 0 to 255, and " +
                               "the runner reads 259 for one still running at its time-out");
  }
  const std::string sPlain = std::to_string(nCode);
  if (sPlain == sCode) return;
  findings.Refuse(installer, pExit,
                  "exit code=" + Quoted(sCode) +
                      " is never matched: the runner looks an exit code up by its plain "
                      "decimal text; write code=" +
                      Quoted(sPlain));
}

// An installer exit code mapped to a name the result table does not hold
// gives no code and no category: the run exits 0 whatever happened.
void CheckExitCodes(const Document& installer, const std::set<std::string>& keys, Findings& findings) {
  for (xmlNodePtr pExit : installer.Select("//i:exitcodes/i:exitcode")) {
    const std::string sCode = Attribute(pExit, "code");
    const std::string sResult = Attribute(pExit, "result");
    if (!IsNumber(sCode)) {
      findings.Warn(installer, pExit, "code=" + Quoted(sCode) + " is not a number, so no exit code matches it");
    } else {
      CheckExitCodeValue(installer, pExit, sCode, findings);
    }
    if (keys.count(sResult) == 0) {
      findings.Refuse(installer, pExit,
                      "exit code " + sCode + " maps to result=" + Quoted(sResult) +
                          ", which is not a key of cmdline.xml's result table (" + Joined(keys) + ")");
    }
  }
}

// The runner passes an entry without arch its first <args> only, where an
// entry with arch gets all of them joined; a further one is dropped.
void CheckArgsWithoutArch(const Document& installer, Findings& findings) {
  for (xmlNodePtr pEntry : installer.Select("//i:entries/i:entry[not(@arch)]")) {
    bool bFirst = true;
    for (xmlNodePtr pArgs = pEntry->children; pArgs; pArgs = pArgs->next) {
      if (pArgs->type != XML_ELEMENT_NODE || std::strcmp(reinterpret_cast<const char*>(pArgs->name), "args") != 0) {
        continue;
      }
      if (!bFirst) {
        findings.Warn(installer, pArgs,
                      "<args>" + Text(pArgs) +
                          "</args> of an <entry> without arch is dropped: the runner passes "
                          "such an entry its first <args> only");
      }
      bFirst = false;
    }
  }
}

bool IsOneOf(const std::string& sName, const char* const* pBegin, const char* const* pEnd) {
  for (; pBegin != pEnd; ++pBegin) {
    if (sName == *pBegin) return true;
  }
  return false;
}

// A behavior that starts the installer builds its arguments from the
// installer model's behavior of that name; without one every such run
// fails. Behaviors of other roles may start something else of the payload.
void CheckInstallerBehaviors(const Document& cmdline, const Document& installer, const std::set<std::string>& behaviors,
                             Findings& findings) {
  std::set<std::string> described;
  for (xmlNodePtr pBehavior : installer.Select("//i:behaviors/i:behavior[@name]")) {
    described.insert(Attribute(pBehavior, "name"));
  }
  for (const std::string& sName : behaviors) {
    if (described.count(sName) != 0 ||
        IsOneOf(sName, std::begin(kBehaviorsWithoutInstaller), std::end(kBehaviorsWithoutInstaller))) {
      continue;
    }
    const Nodes vAt = cmdline.Select("//c:behaviors/c:behavior[@name=" + Literal(sName) + "]");
    const std::string sText = "behavior " + Quoted(sName) + " has no <behavior name=" + Quoted(sName) +
                              "> in installer.xml, so a run with it that starts the installer fails";
    if (IsOneOf(sName, std::begin(kBehaviorsStartingInstaller), std::end(kBehaviorsStartingInstaller))) {
      findings.Refuse(cmdline, vAt.empty() ? cmdline.Root() : vAt.front(), sText);
    } else {
      findings.Warn(cmdline, vAt.empty() ? cmdline.Root() : vAt.front(), sText);
    }
  }
}

// --- what an author gets wrong that no run would survive ---

// The options of one behavior or parameter, the runner comparing them in
// lower case: a second one of a key is never matched on its own.
void CheckRepeatedOptions(const Document& cmdline, xmlNodePtr pOwner, const std::string& sWhat, Findings& findings) {
  std::map<std::string, long> seen;
  for (xmlNodePtr pOption = pOwner->children; pOption; pOption = pOption->next) {
    if (pOption->type != XML_ELEMENT_NODE || std::strcmp(reinterpret_cast<const char*>(pOption->name), "option") != 0) {
      continue;
    }
    std::string sKey = Text(pOption);
    for (char& c : sKey) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto inserted = seen.emplace(sKey, xmlGetLineNo(pOption));
    if (!inserted.second) {
      findings.Refuse(cmdline, pOption,
                      "option " + Quoted(Text(pOption)) + " of " + sWhat + " is given twice (first on line " +
                          std::to_string(inserted.first->second) + "); give each option once");
    }
  }
}

// A name or key given twice: the runner reads the first and never the
// second.
void RefuseRepeated(const Document& doc, const Nodes& vNodes, const char* pAttribute, const std::string& sWhat,
                    Findings& findings) {
  ForEachRepeat(vNodes, pAttribute, [&](xmlNodePtr pNode, const std::string& sValue, long nFirstLine) {
    findings.Refuse(doc, pNode,
                    sWhat + " " + pAttribute + "=" + Quoted(sValue) + " is given twice (first on line " +
                        std::to_string(nFirstLine) + "); the runner reads only the first, so " +
                        "merge the two or rename one");
  });
}

// The capability mask has 32 bits, and only bits 16 to 31 can be missing
// from it. The runner reads a bit's text twice, from its leading number:
// the mask gets that bit only when it is 0 to 31 (bit 31 from a text that
// is no number), and the support test tests its low five bits (bit 0 from
// a text that is no number). Any text but a plain bit number is read, but
// not as one bit, so it is refused as ambiguous.
void CheckCapabilityBit(const Document& cmdline, xmlNodePtr pNode, const std::string& sWhat, Findings& findings) {
  if (!HasAttribute(pNode, "capability")) return;
  const std::string sBit = Attribute(pNode, "capability");
  const bool bDigits = !sBit.empty() && sBit.size() <= 2 &&
                       std::all_of(sBit.begin(), sBit.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (bDigits && std::stoi(sBit) <= 31) return;
  int nMaskBit = 31;
  ParseValue(sBit, nMaskBit);
  int nTestedBit = 0;
  ParseValue(sBit, nTestedBit);
  const unsigned nTested = static_cast<unsigned>(nTestedBit) & 31u;
  const std::string sMask = nMaskBit >= 0 && nMaskBit <= 31 ? "bit " + std::to_string(nMaskBit) : "no bit";
  findings.Refuse(cmdline, pNode,
                  sWhat + ": capability=" + Quoted(sBit) + " is ambiguous: the runner sets " + sMask +
                      " of the capability mask for it and tests bit " + std::to_string(nTested) +
                      (nTested < 16 ? " (always set)" : "") + " for its support; give one bit from 16 to 31");
}

// The help shows the entry of each behavior or parameter it lists, found by
// its name: an entry named after neither (a misspelt "help") is never shown.
void CheckHelpEntries(const Document& cmdline, Findings& findings) {
  std::set<std::string> names;
  for (xmlNodePtr pNode : cmdline.Select("//c:behaviors/c:behavior[@name] | //c:parameters/c:parameter[@name]")) {
    names.insert(Attribute(pNode, "name"));
  }
  for (xmlNodePtr pEntry : cmdline.Select("//c:help/c:entry")) {
    const std::string sName = Attribute(pEntry, "name");
    if (names.count(sName) != 0) continue;
    findings.Refuse(cmdline, pEntry,
                    "help <entry name=" + Quoted(sName) +
                        "> names no behavior or parameter, so the help never "
                        "shows it; name one of: " +
                        Joined(names));
  }
}

// A run without options takes the first behavior that needs no option
// given; without one, every such run is refused with the help.
void CheckRunWithoutOptions(const Document& cmdline, Findings& findings) {
  const Nodes vBehaviors = cmdline.Select("//c:behaviors/c:behavior[@name]");
  for (xmlNodePtr pBehavior : vBehaviors) {
    bool bNeedsOption = false;
    for (xmlNodePtr pOption = pBehavior->children; pOption && !bNeedsOption; pOption = pOption->next) {
      bNeedsOption = pOption->type == XML_ELEMENT_NODE &&
                     std::strcmp(reinterpret_cast<const char*>(pOption->name), "option") == 0 &&
                     Attribute(pOption, "require") == "given";
    }
    if (!bNeedsOption) return;
  }
  const Nodes vTables = cmdline.Select("//c:behaviors");
  findings.Warn(cmdline, vTables.empty() ? cmdline.Root() : vTables.front(),
                "every behavior needs an option given, so a run without options is refused with the help; if the "
                "package should run without one, give a behavior none of whose options is require=\"given\"");
}

void CheckCommandLineModel(const Document& cmdline, Findings& findings) {
  const Nodes vBehaviors = cmdline.Select("//c:behaviors/c:behavior");
  const Nodes vParameters = cmdline.Select("//c:parameters/c:parameter");
  RefuseRepeated(cmdline, vBehaviors, "name", "behavior", findings);
  RefuseRepeated(cmdline, vParameters, "name", "parameter", findings);
  for (xmlNodePtr pBehavior : vBehaviors) {
    const std::string sWhat = "behavior " + Quoted(Attribute(pBehavior, "name"));
    CheckRepeatedOptions(cmdline, pBehavior, sWhat, findings);
    CheckCapabilityBit(cmdline, pBehavior, sWhat, findings);
  }
  for (xmlNodePtr pParameter : vParameters) {
    const std::string sWhat = "parameter " + Quoted(Attribute(pParameter, "name"));
    CheckRepeatedOptions(cmdline, pParameter, sWhat, findings);
    CheckCapabilityBit(cmdline, pParameter, sWhat, findings);
  }
  CheckHelpEntries(cmdline, findings);
  CheckRunWithoutOptions(cmdline, findings);
}

// The runner reads the time-out as whole seconds from the text's leading
// number and ignores one that is not above 0 or too long. A number with
// more behind it (a unit) is read, but perhaps not as meant: refused as
// ambiguous. One the runner ignores leaves its default time-out, which its
// author may accept.
void CheckTimeout(const Document& installer, Findings& findings) {
  for (xmlNodePtr pExecution : installer.Select("//i:execution")) {
    if (!HasAttribute(pExecution, "timeout")) continue;
    const std::string sTimeout = Attribute(pExecution, "timeout");
    const bool bDigits =
        !sTimeout.empty() && std::all_of(sTimeout.begin(), sTimeout.end(), [](char c) { return c >= '0' && c <= '9'; });
    const long long nSeconds = std::strtoll(sTimeout.c_str(), nullptr, 10);
    const bool bTaken = nSeconds > 0 && nSeconds <= kLongestTimeoutSeconds;
    if (bDigits && bTaken) return;
    const std::string sText = "timeout=" + Quoted(sTimeout) + " " +
                              (bTaken ? "is ambiguous: the runner reads it as " + std::to_string(nSeconds) +
                                            " s, from its leading number alone"
                                      : std::string("gives no time-out, so the default one applies")) +
                              "; give whole seconds alone, from 1 to " + std::to_string(kLongestTimeoutSeconds) +
                              ", e.g. timeout=\"600\" for 10 minutes";
    if (bTaken)
      findings.Refuse(installer, pExecution, sText);
    else
      findings.Warn(installer, pExecution, sText);
    return;
  }
}

// The runner starts no program whose name has no extension (the engine's
// name excepted): every run of such an entry fails. It judges the whole
// name, once an engine command has become the engine's. An <exe> refused as
// no file of the payload (a folder, a name with a space) is left to that.
void CheckInstallerNames(const Document& installer, const std::set<xmlNodePtr>& missing, Findings& findings) {
  for (xmlNodePtr pExe : installer.Select("//i:entries/i:entry[not(@arch) or @arch='32bit' or @arch='x86']/i:exe")) {
    if (missing.count(pExe) != 0) continue;
    const std::string sExe = Text(pExe);
    InstallerCommand command;
    command.m_strExe = sExe;
    command.NormalizeMsiCommand();
    const std::string& sProgram = command.m_strExe;
    const std::string sName = sProgram.substr(sProgram.rfind('/') == std::string::npos ? 0 : sProgram.rfind('/') + 1);
    if (sExe.empty() || sName.find('.') != std::string::npos || sProgram == installertext::kMsiExec) continue;
    findings.Refuse(installer, pExe,
                    "<exe>" + sExe +
                        "</exe> has no extension, and the runner starts no program without one; "
                        "name it " +
                        sName + ".sh, " + sName + ".run or " + sName + ".bin");
  }
}

// What the runner reads of each <os>: a record without major= or minor=
// matches no system, which only its author may mean; but the runner hands
// out each column's values in the order of the elements that carry them,
// so when a later <os> has the attribute its value slides up into this one.
void CheckOperatingSystems(const Document& pkginfo, Findings& findings) {
  const Nodes vOs = pkginfo.Select("/package/operatingsystems/os");
  for (std::size_t i = 0; i < vOs.size(); ++i) {
    const xmlNodePtr pOs = vOs[i];
    for (const char* pAttribute : {"major", "minor"}) {
      if (HasAttribute(pOs, pAttribute) && IsNumber(Attribute(pOs, pAttribute))) continue;
      const bool bSlides = std::any_of(vOs.begin() + static_cast<std::ptrdiff_t>(i) + 1, vOs.end(),
                                       [&](xmlNodePtr pLater) { return HasAttribute(pLater, pAttribute); });
      const std::string sText =
          "<os name=" + Quoted(Attribute(pOs, "name")) + "> has no numeric " + pAttribute +
          "=, so it matches no system" +
          (bSlides ? std::string(" and the ") + pAttribute + " of the next <os> that has one is read as its own"
                   : std::string()) +
          "; give it, e.g. major=\"12\" minor=\"0\" for Debian 12";
      if (bSlides)
        findings.Refuse(pkginfo, pOs, sText);
      else
        findings.Warn(pkginfo, pOs, sText);
    }
    for (xmlNodePtr pLanguage = pOs->children; pLanguage; pLanguage = pLanguage->next) {
      if (pLanguage->type != XML_ELEMENT_NODE ||
          std::strcmp(reinterpret_cast<const char*>(pLanguage->name), "language") != 0) {
        continue;
      }
      const std::string sCode = Attribute(pLanguage, "code");
      const bool bIso = (sCode.size() == 2 || sCode.size() == 3) && std::all_of(sCode.begin(), sCode.end(), [](char c) {
                          return std::isalpha(static_cast<unsigned char>(c)) != 0;
                        });
      if (bIso) continue;
      findings.Refuse(pkginfo, pLanguage,
                      "language code=" + Quoted(sCode) +
                          " is no ISO 639 code, so no user's language matches it; "
                          "give a two-letter code such as \"en\" or \"de\"");
    }
  }
}

// The runner compares a system id as text with the machine's id (a byte or
// a 16-bit word) in upper-case hexadecimal without leading zeros, bare or
// after "0x": any other spelling of the same id never matches, so it is
// refused with the spelling that does.
void CheckSystemIds(const Document& pkginfo, Findings& findings) {
  for (xmlNodePtr pId : pkginfo.Select("/package/systems/system/sysid[@value]")) {
    const std::string sValue = Attribute(pId, "value");
    const bool bPrefix = sValue.size() >= 2 && sValue[0] == '0' && (sValue[1] == 'x' || sValue[1] == 'X');
    const std::string sDigits = bPrefix ? sValue.substr(2) : sValue;
    const std::string sWhat = "sysid value=" + Quoted(sValue);
    if (sDigits.empty() || !std::all_of(sDigits.begin(), sDigits.end(),
                                        [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; })) {
      findings.Refuse(pkginfo, pId,
                      sWhat +
                          " is no hexadecimal system id, so no machine matches it; write the id in upper-case "
                          "hexadecimal, e.g. value=\"4B2\"");
      continue;
    }
    const std::size_t nFirst = sDigits.find_first_not_of('0');
    std::string sId = nFirst == std::string::npos ? "0" : sDigits.substr(nFirst);
    for (char& c : sId) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (sId.size() > 4) {
      findings.Refuse(pkginfo, pId, sWhat + " is above FFFF, the largest system id, so no machine matches it");
      continue;
    }
    const std::string sWorking = (bPrefix ? std::string("0x") : std::string()) + sId;
    if (sWorking == sValue) continue;
    findings.Refuse(pkginfo, pId,
                    sWhat +
                        " never matches: the runner compares the id as text, in upper-case hexadecimal without "
                        "leading zeros; write value=" +
                        Quoted(sWorking));
  }
}

// An exit code given twice: the first row is the one read.
void CheckRepeatedExitCodes(const Document& installer, Findings& findings) {
  RefuseRepeated(installer, installer.Select("//i:exitcodes/i:exitcode"), "code", "exit", findings);
}

// The installer as the runner starts it from the payload: a script whose
// #! line ends in a carriage return names an interpreter no system has; one
// without a #! line, or without its execute bit, cannot be started unless
// the author knows better (a binary format the target handles, a payload
// whose modes are set on the way).
void CheckInstallerScripts(const Document& installer, const PayloadReadHead& readHead, Findings& findings) {
  if (!readHead) return;
  for (xmlNodePtr pExe : installer.Select("//i:entries/i:entry/i:exe")) {
    const std::string sExe = Text(pExe);
    PayloadFileHead head;
    if (sExe.empty() || sExe[0] == '/' || !readHead(sExe, head)) continue;
    const std::string& sBytes = head.sBytes;
    const bool bElf = sBytes.compare(0, 4,
                                     "\x7f"
                                     "ELF") == 0;
    const bool bText = sBytes.find('\0') == std::string::npos;
    const std::string sLine = sBytes.substr(0, sBytes.find('\n'));
    if (sBytes.compare(0, 2, "#!") == 0 && !sLine.empty() && sLine.back() == '\r') {
      findings.Refuse(installer, pExe,
                      sExe + " has Windows line ends: its #! line names the interpreter \"" +
                          sLine.substr(2, sLine.size() - 3) +
                          "\\r\", which no system has; convert it to "
                          "Unix line ends (sed -i 's/\\r$//' " +
                          sExe + ")");
    } else if (bText && !bElf && sBytes.compare(0, 2, "#!") != 0) {
      findings.Warn(installer, pExe,
                    sExe +
                        " is a text file without a #! line, so the system cannot start it; begin it with "
                        "one, e.g. #!/bin/sh");
    }
    if ((head.nMode & 0111) == 0) {
      findings.Warn(installer, pExe, sExe + " has no execute bit, so it cannot be started; chmod +x it in the payload");
    }
  }
}

}  // namespace

std::vector<Finding> CheckDescriptionContent(const std::string& sPackageDir, const PayloadHasFile& hasFile,
                                             const PayloadReadHead& readHead) {
  Findings findings;
  const Document cmdline(sPackageDir, Description::kCommandLineModel);
  const Document installer(sPackageDir, Description::kInstallerModel);
  const Document pkginfo(sPackageDir, Description::kPackageInfo);
  std::set<std::string> behaviors, keys;
  if (cmdline.IsLoaded()) {
    CheckBehaviors(cmdline, behaviors, findings);
    keys = CheckResults(cmdline, findings);
    CheckFailureCodes(cmdline, findings);
    CheckCommandLineModel(cmdline, findings);
  }
  if (pkginfo.IsLoaded()) {
    CheckOperatingSystems(pkginfo, findings);
    CheckSystemIds(pkginfo, findings);
  }
  if (installer.IsLoaded()) {
    InstallerCheck check(installer, hasFile, findings);
    check.CheckEntries();
    check.CheckPayloadCommand();
    CheckArgsWithoutArch(installer, findings);
    CheckTimeout(installer, findings);
    CheckInstallerNames(installer, check.Missing(), findings);
    CheckRepeatedExitCodes(installer, findings);
    CheckInstallerScripts(installer, readHead, findings);
    if (cmdline.IsLoaded()) {
      CheckExitCodes(installer, keys, findings);
      CheckInstallerBehaviors(cmdline, installer, behaviors, findings);
    }
  }
  return findings.Take();
}

}  // namespace builder
