// The display and applicability data of the package: the texts and lists
// the dialog and the console show, the supported systems with their system
// ids, the supported operating systems with version, service pack and
// languages, and whether the applicability check binds. Read once, at
// construction; afterwards it only answers copies. It decides nothing about
// applicability itself.
#pragma once

#include <string>
#include <vector>

#include "package/XmlDocument.h"

// One supported system: its key and name, its system ids and, at the same
// positions, their descriptions.
struct SystemDetail {
  std::string m_strFirst;
  std::string m_strSecond;
  std::vector<std::string> m_vSystemIds;
  std::vector<std::string> m_vSystemDescriptions;
};

// One supported operating system; a number the document does not give is -1.
struct OsDetail {
  std::string m_strName;
  int m_nMajorVersion = -1;
  int m_nMinorVersion = -1;
  int m_nServicePackMajor = -1;  // the lowest service pack the system must have
  int m_nServicePackMinor = -1;  // read, checked by nothing
  std::vector<std::string> m_vLanguages;
};

struct PackageInfoData {
  std::vector<SystemDetail> m_vSystemDetails;
  std::string m_strName;
  std::string m_strInfo1;  // release title
  std::string m_strInfo2;  // summary
  std::vector<std::string> m_vDevices;
  std::vector<std::string> m_vOperatingSystems;
  std::vector<std::string> m_vConstituentDetails;
  std::string m_strInfo3;  // page text
  std::string m_strReleaseId;
  std::string m_strInfo4;  // vendor version
  std::string m_strInfo5;  // maker's version
  bool m_bFlag = false;    // the applicability check binds
};

class PackageInfo : private PackageInfoData {
 public:
  // An empty path reads the embedded description. Throws XmlException when
  // the document does not load.
  explicit PackageInfo(std::string strPath);
  ~PackageInfo();
  PackageInfo(const PackageInfo&) = delete;
  PackageInfo& operator=(const PackageInfo&) = delete;

  std::string GetName() const { return m_strName; }
  std::string GetInfo1() const { return m_strInfo1; }
  std::string GetInfo2() const { return m_strInfo2; }
  std::string GetInfo3() const { return m_strInfo3; }
  std::string GetReleaseId() const { return m_strReleaseId; }
  std::string GetInfo4() const { return m_strInfo4; }
  std::string GetInfo5() const { return m_strInfo5; }
  std::vector<std::string> GetDevices() const { return m_vDevices; }
  std::vector<std::string> GetOperatingSystems() const { return m_vOperatingSystems; }
  std::vector<std::string> GetConstituentDetails() const { return m_vConstituentDetails; }
  std::vector<SystemDetail> GetSystemDetails() const { return m_vSystemDetails; }
  std::vector<OsDetail> GetOsDetails() const { return m_vOsDetails; }
  bool GetFlag() const { return m_bFlag; }

 private:
  bool Parse();
  void ReadTexts();
  void ReadConstituentDetails();
  void ReadReleaseAttributes();
  void ReadOsDetails();
  void ReadOsColumn(const char* pAttribute, int OsDetail::*pNumber);
  void ReadLanguages();
  void ReadFlag();
  void ReadSystemDetails();
  bool FirstValue(const char* pQuery, std::string& strValue);
  bool FirstAttribute(const char* pQuery, const char* pAttribute, std::string& strValue);
  OsDetail& OsRecord(std::size_t nIndex);

  XmlDocument m_xml;
  std::vector<OsDetail> m_vOsDetails;
};
