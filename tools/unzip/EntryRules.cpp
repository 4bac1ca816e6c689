#include "EntryRules.h"

#include "UnzipTexts.h"
#include "ZipLayout.h"

#include <zip.h>

#include <algorithm>
#include <sys/stat.h>

namespace unzip {

namespace {

constexpr unsigned kPermissionBits = 0777;  // no set-id or sticky bits from an archive
constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagDataDescriptor = 0x0008;

bool IsSeparator(char c) {
  // Some zippers on other systems write backslashes; treating them as
  // separators keeps the '..' check whole.
  return c == '/' || c == '\\';
}

bool SplitEntryName(const std::string& sName, std::vector<std::string>& vParts, std::string& sError) {
  if (sName.empty()) {
    sError = kMsgEmptyEntry;
    return false;
  }
  if (IsSeparator(sName[0])) {
    sError = Describe(kMsgAbsoluteEntry, sName);
    return false;
  }
  std::size_t nStart = 0;
  while (nStart <= sName.size()) {
    std::size_t nEnd = nStart;
    while (nEnd < sName.size() && !IsSeparator(sName[nEnd])) ++nEnd;
    const std::string sPart = sName.substr(nStart, nEnd - nStart);
    if (sPart == "..") {
      sError = Describe(kMsgParentEntry, sName);
      return false;
    }
    if (!sPart.empty() && sPart != ".") vParts.push_back(sPart);
    nStart = nEnd + 1;
  }
  return true;
}

bool ClassifyEntry(struct zip* pArchive, std::uint64_t nIndex, unsigned nDefaultMode, EntryPlan& plan,
                   std::string& sError) {
  zip_uint8_t nOpsys = 0;
  zip_uint32_t nAttributes = 0;
  if (zip_file_get_external_attributes(pArchive, nIndex, 0, &nOpsys, &nAttributes) < 0) {
    sError = Describe(kMsgReadEntry, plan.sName);
    return false;
  }
  const unsigned nUnixMode = nOpsys == ZIP_OPSYS_UNIX ? nAttributes >> 16 : 0;
  const unsigned nType = nUnixMode & S_IFMT;
  plan.nMode = (nUnixMode & kPermissionBits) != 0 ? nUnixMode & kPermissionBits : nDefaultMode;
  if (IsSeparator(plan.sName.back()) || nType == S_IFDIR) {
    plan.eKind = EntryKind::Folder;
  } else if (nType == S_IFLNK) {
    sError = Describe(kMsgLinkEntry, plan.sName);
    return false;
  } else {
    plan.eKind = EntryKind::File;
  }
  if (plan.eKind == EntryKind::File && plan.vParts.empty()) {
    sError = Describe(kMsgEmptyEntry, plan.sName);
    return false;
  }
  return true;
}

}  // namespace

std::string Describe(const char* pWhat, const std::string& sDetail) {
  std::string sText = pWhat;
  if (sDetail.empty()) return sText;
  sText += ": ";
  for (char c : sDetail) {
    // Control characters would break the one-line message.
    sText += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
  }
  return sText;
}

StoredFacts FactsOf(const ziplayout::DirectoryEntry& entry) {
  StoredFacts facts;
  facts.nMethod = entry.nMethod;
  facts.nCrc = entry.nCrc;
  facts.nCompressedSize = entry.nCompressedSize;
  facts.nSize = entry.nSize;
  facts.nLocalOffset = entry.nLocalOffset;
  return facts;
}

bool PlanEntry(struct zip* pArchive, std::uint64_t nIndex, const ziplayout::DirectoryEntry& entry,
               unsigned nDefaultMode, EntryPlan& plan, std::string& sError) {
  const char* pName = zip_get_name(pArchive, nIndex, ZIP_FL_ENC_GUESS);
  if (pName == nullptr) {
    sError = Describe(kMsgReadEntry, zip_strerror(pArchive));
    return false;
  }
  plan = EntryPlan();
  plan.sName = pName;
  if (!SplitEntryName(plan.sName, plan.vParts, sError) ||
      !ClassifyEntry(pArchive, nIndex, nDefaultMode, plan, sError)) {
    return false;
  }
  zip_stat_t st;
  if (zip_stat_index(pArchive, nIndex, 0, &st) != 0) {
    sError = Describe(kMsgReadEntry, plan.sName + ": " + zip_strerror(pArchive));
    return false;
  }
  // Our reading of the directory and libzip's must name the same entry.
  if (st.comp_size != entry.nCompressedSize || st.size != entry.nSize || st.crc != entry.nCrc ||
      st.comp_method != entry.nMethod) {
    sError = Describe(kMsgDirectoryMismatch, plan.sName);
    return false;
  }
  if (plan.eKind == EntryKind::Folder) return true;
  if ((entry.nFlags & kFlagEncrypted) != 0 || st.encryption_method != ZIP_EM_NONE) {
    sError = Describe(kMsgEncryptedEntry, plan.sName);
    return false;
  }
  // Only what a zlib-only libzip reads, whatever the libzip at hand could.
  if (entry.nMethod != ZIP_CM_STORE && entry.nMethod != ZIP_CM_DEFLATE) {
    sError = Describe(kMsgMethodEntry, plan.sName + " (method " + std::to_string(entry.nMethod) + ")");
    return false;
  }
  return true;
}

bool CheckLocalHeader(int nArchiveFd, const StoredFacts& facts, const std::string& sShown,
                      std::string& sError) {
  ziplayout::LocalHeader header;
  const char* pField = nullptr;
  if (!ziplayout::ReadLocalHeader(nArchiveFd, facts.nLocalOffset, header)) {
    pField = kFieldSignature;
  } else if (header.nMethod != facts.nMethod) {
    pField = kFieldMethod;
  } else if ((header.nFlags & kFlagDataDescriptor) == 0 && header.nCrc != facts.nCrc) {
    // With a data descriptor the local header holds no CRC or sizes.
    pField = kFieldCrc;
  } else if ((header.nFlags & kFlagDataDescriptor) == 0 &&
             (header.nCompressedSize != facts.nCompressedSize || header.nSize != facts.nSize)) {
    pField = kFieldSizes;
  }
  if (pField == nullptr) return true;
  const std::string sWhat = std::string(kMsgLocalHeader) + " " + pField;
  sError = Describe(sWhat.c_str(), sShown);
  return false;
}

bool CopyEntryData(struct zip* pArchive, std::uint64_t nIndex, std::uint64_t nDeclaredSize,
                   std::vector<char>& vBuffer, const DataWriter& write, const std::string& sShown,
                   std::string& sError) {
  zip_file_t* pEntry = zip_fopen_index(pArchive, nIndex, 0);
  if (pEntry == nullptr) {
    sError = Describe(kMsgReadEntry, sShown + ": " + zip_strerror(pArchive));
    return false;
  }
  bool bOk = true;
  std::uint64_t nLeft = nDeclaredSize;
  for (;;) {
    // One byte more than is left shows data past the declared size before
    // any of it is written.
    const std::size_t nWant =
        static_cast<std::size_t>(std::min<std::uint64_t>(vBuffer.size(), nLeft + 1));
    const zip_int64_t nRead = zip_fread(pEntry, vBuffer.data(), nWant);
    if (nRead < 0) {
      sError = Describe(kMsgReadEntry, sShown + ": " + zip_file_strerror(pEntry));
      bOk = false;
      break;
    }
    if (nRead == 0) break;
    if (static_cast<std::uint64_t>(nRead) > nLeft) {
      sError = Describe(kMsgEntryTooLarge, sShown);
      bOk = false;
      break;
    }
    nLeft -= static_cast<std::uint64_t>(nRead);
    if (!write(vBuffer.data(), static_cast<std::size_t>(nRead), sError)) {
      bOk = false;
      break;
    }
  }
  if (bOk && nLeft != 0) {
    sError = Describe(kMsgEntryTooSmall, sShown);
    bOk = false;
  }
  zip_fclose(pEntry);
  return bOk;
}

}  // namespace unzip
