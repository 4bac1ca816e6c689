// The entry rules where the builder reads a payload through libzip; the unzip
// tool reads without libzip and never links this part.
#include "EntryRules.h"

#include "UnzipTexts.h"
#include "ZipLayout.h"

#include <zip.h>

#include <algorithm>

namespace unzip {

bool PlanEntry(struct zip* pArchive, std::uint64_t nIndex, const ziplayout::DirectoryEntry& entry,
               unsigned nDefaultMode, EntryPlan& plan, std::string& sError) {
  if (!PlanDirectoryEntry(entry, nDefaultMode, plan, sError)) return false;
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
  if (plan.eKind == EntryKind::File && st.encryption_method != ZIP_EM_NONE) {
    sError = Describe(kMsgEncryptedEntry, plan.sName);
    return false;
  }
  return true;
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
