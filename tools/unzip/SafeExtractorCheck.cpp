// The checking pass: everything about the archive is settled here, before
// the target is touched, so a refused archive leaves nothing behind.
#include "SafeExtractor.h"

#include "EntryRules.h"
#include "UnzipTexts.h"
#include "ZipLayout.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace unzip {

namespace {

// The name an entry is written under: its components '/'-joined, so that
// spellings of one path ("a//b", "./a/b") are one name.
std::string PathOf(const EntryPlan& plan) { return JoinedPath(plan.vParts, plan.vParts.size()); }

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The names behind hashes that more than one file has, each with its last
// entry. One name for each hash; a second name of one hash (two names whose
// hashes meet) goes to a short list of its own.
class RepeatedNames {
 public:
  // Reads the path of the entry at a place in the directory.
  using PathReader = std::function<bool(std::uint64_t, std::string&)>;
  struct Entry {
    std::uint64_t nAt;     // where it is in the directory
    std::uint64_t nIndex;  // its number
    std::uint64_t nSize;
  };

  RepeatedNames(std::size_t nHashes, PathReader readPath) : m_vNames(nHashes), m_readPath(std::move(readPath)) {}

  // A file entry of path sPath whose hash is the nSlot-th repeated one;
  // when it repeats a name, the earlier entry's size leaves nNeeded.
  void Note(std::size_t nSlot, const Entry& entry, const std::string& sPath, std::uint64_t& nNeeded) {
    Name& first = m_vNames[nSlot];
    if (first.nFirstAt == UINT64_MAX) {
      first = Name{entry.nAt, entry.nIndex, entry.nSize};
      return;
    }
    if (SameName(first, sPath)) {
      Overwrite(first, entry, nNeeded);
      return;
    }
    for (auto& more : m_vMore) {
      if (more.first == nSlot && SameName(more.second, sPath)) {
        Overwrite(more.second, entry, nNeeded);
        return;
      }
    }
    m_vMore.emplace_back(nSlot, Name{entry.nAt, entry.nIndex, entry.nSize});
  }

  // The last entry of each name, sorted.
  std::vector<std::uint64_t> LastEntries() const {
    std::vector<std::uint64_t> vLast;
    vLast.reserve(m_vNames.size() + m_vMore.size());
    for (const Name& name : m_vNames) {
      vLast.push_back(name.nLast);
    }
    for (const auto& more : m_vMore) {
      vLast.push_back(more.second.nLast);
    }
    std::sort(vLast.begin(), vLast.end());
    return vLast;
  }

 private:
  struct Name {
    std::uint64_t nFirstAt = UINT64_MAX;  // where its first entry is in the directory
    std::uint64_t nLast = 0;              // its last entry's number
    std::uint64_t nLastSize = 0;
  };

  // The name's own path is read again from its first entry, the last one
  // read kept, as neighbours of one name come together.
  bool SameName(const Name& name, const std::string& sPath) {
    if (name.nFirstAt != m_nCachedAt) {
      if (!m_readPath(name.nFirstAt, m_sCached)) {
        return false;
      }
      m_nCachedAt = name.nFirstAt;
    }
    return m_sCached == sPath;
  }

  static void Overwrite(Name& name, const Entry& entry, std::uint64_t& nNeeded) {
    if (nNeeded != UINT64_MAX) {
      nNeeded -= name.nLastSize;
    }
    name.nLast = entry.nIndex;
    name.nLastSize = entry.nSize;
  }

  std::vector<Name> m_vNames;
  std::vector<std::pair<std::size_t, Name>> m_vMore;
  PathReader m_readPath;
  std::uint64_t m_nCachedAt = UINT64_MAX;
  std::string m_sCached;
};

}  // namespace

// The first pass: every entry against the rules, its local header against
// the directory, the folders, the sizes, the names' hashes and, while the
// data follows the directory's order, the overlap check. An overlap is
// reported only once every entry passed the rules, so that a broken entry
// anywhere is what the refusal names.
bool SafeExtractor::CheckEntries() {
  // Each entry takes at least its fixed part of the directory: a count
  // beyond that cannot be true and must not size anything.
  constexpr std::uint64_t kFixedEntry = 46;
  if (m_nEntryCount > m_nDirectorySize / kFixedEntry) {
    return Fail(Describe(kMsgDirectory, "its end record counts " + std::to_string(m_nEntryCount) +
                                            " entries, the central directory's " + std::to_string(m_nDirectorySize) +
                                            " bytes hold at most " + std::to_string(m_nDirectorySize / kFixedEntry)));
  }
  ziplayout::DirectoryReader reader(m_archiveFd.Get(), Directory());
  ziplayout::DirectoryEntry entry;
  EntryPlan plan;
  std::string sWhy;
  std::vector<std::uint64_t> vHashes;
  vHashes.reserve(static_cast<std::size_t>(m_nEntryCount));
  bool bOverlap = false;
  std::uint64_t nOverlapping = 0;
  std::uint64_t nLastStart = 0;
  std::uint64_t nLastEnd = 0;
  bool bAnyFolder = false;
  m_bAnyOrder = false;
  m_nNeeded = 0;
  for (std::uint64_t nIndex = 0; nIndex < m_nEntryCount; ++nIndex) {
    if (!reader.Next(entry)) {
      return Fail(Describe(kMsgDirectory, reader.Error()));
    }
    std::uint64_t nDataOffset = 0;
    if (!PlanDirectoryEntry(entry, m_nDefaultFileMode, plan, sWhy) ||
        !CheckLocalHeader(m_archiveFd.Get(), FactsOf(entry), plan.sName, sWhy, &nDataOffset, &entry.sName)) {
      return Fail(sWhy);
    }
    const std::uint64_t nEnd = nDataOffset + entry.nCompressedSize;
    if (!bOverlap) {
      if (nEnd > m_nDirectoryOffset || nEnd < nDataOffset ||
          (!m_bAnyOrder && nIndex > 0 && entry.nLocalOffset >= nLastStart && entry.nLocalOffset < nLastEnd)) {
        bOverlap = true;
        nOverlapping = nIndex;
      } else if (nIndex > 0 && entry.nLocalOffset < nLastStart) {
        m_bAnyOrder = true;  // the sorted check after this pass decides
      }
      nLastStart = entry.nLocalOffset;
      nLastEnd = nEnd;
    }
    if (plan.eKind == EntryKind::Folder) {
      bAnyFolder = bAnyFolder || !plan.vParts.empty();
      continue;
    }
    bAnyFolder = bAnyFolder || plan.vParts.size() > 1;
    vHashes.push_back(PathHash(plan.vParts, plan.vParts.size(), m_nNameSeed));
    m_nNeeded = SaturatingAdd(m_nNeeded, entry.nSize);
  }
  // A count that is too low would leave the entries past it unread and
  // the extraction would pass for whole.
  if (!reader.Finish()) {
    return Fail(Describe(kMsgDirectory, reader.Error()));
  }
  if (bOverlap) {
    return Fail(Describe(kMsgOverlapEntry, NameOfEntry(nOverlapping)));
  }
  // Hashes that occur more than once: few, unless names repeat.
  std::sort(vHashes.begin(), vHashes.end());
  m_vRepeatedHashes.clear();
  for (std::size_t i = 1; i < vHashes.size(); ++i) {
    if (vHashes[i] == vHashes[i - 1] && (m_vRepeatedHashes.empty() || m_vRepeatedHashes.back() != vHashes[i])) {
      m_vRepeatedHashes.push_back(vHashes[i]);
    }
  }
  if (bAnyFolder && !FindFileFolderClash(vHashes)) {
    return false;
  }
  std::vector<std::uint64_t>().swap(vHashes);
  return (!m_bAnyOrder || CheckOverlapInAnyOrder()) && FindRepeatedNames();
}

// A path that is a file's and a folder's (an entry "a" and an entry below
// "a/", in either order, or a folder entry "a/") would fail only while
// writing, after other files were written: every folder on every entry's
// way is looked up among the files' hashes (vFileHashes, sorted), and a hash
// found is settled by finding a file of that very path. Nothing per folder
// is held, so any number of folders costs no memory.
bool SafeExtractor::FindFileFolderClash(const std::vector<std::uint64_t>& vFileHashes) {
  ziplayout::DirectoryReader reader(m_archiveFd.Get(), Directory());
  ziplayout::DirectoryEntry entry;
  EntryPlan plan;
  std::string sWhy;
  std::vector<std::uint64_t> vWay, vWayBefore;  // the folders' hashes, from the top down
  std::vector<std::uint64_t> vNoFile;           // hashes found that were no file's path after all
  for (std::uint64_t nIndex = 0; nIndex < m_nEntryCount; ++nIndex) {
    if (!reader.Next(entry)) {
      return Fail(Describe(kMsgDirectory, reader.Error()));
    }
    if (!PlanDirectoryEntry(entry, m_nDefaultFileMode, plan, sWhy)) {
      return Fail(sWhy);
    }
    const std::size_t nFolders = plan.eKind == EntryKind::Folder ? plan.vParts.size() : plan.vParts.size() - 1;
    vWay.clear();
    std::uint64_t nHash = m_nNameSeed;
    for (std::size_t i = 0; i < nFolders; ++i) {
      nHash = ChildPathHash(nHash, plan.vParts[i]);
      vWay.push_back(nHash);
      // Neighbouring entries share their folders; each is looked up once.
      if ((i < vWayBefore.size() && vWayBefore[i] == nHash) ||
          !std::binary_search(vFileHashes.begin(), vFileHashes.end(), nHash) ||
          std::find(vNoFile.begin(), vNoFile.end(), nHash) != vNoFile.end()) {
        continue;
      }
      const std::string sFolder = JoinedPath(plan.vParts, i + 1);
      if (IsFilePath(nHash, sFolder)) {
        return Fail(Describe(kMsgClashEntry, sFolder));
      }
      vNoFile.push_back(nHash);
    }
    vWay.swap(vWayBefore);
  }
  return true;
}

// Some file entry's path is sPath (whose hash is nHash).
bool SafeExtractor::IsFilePath(std::uint64_t nHash, const std::string& sPath) const {
  ziplayout::DirectoryReader reader(m_archiveFd.Get(), Directory());
  ziplayout::DirectoryEntry entry;
  EntryPlan plan;
  std::string sWhy;
  for (std::uint64_t nIndex = 0; nIndex < m_nEntryCount && reader.Next(entry); ++nIndex) {
    if (PlanDirectoryEntry(entry, m_nDefaultFileMode, plan, sWhy) && plan.eKind == EntryKind::File &&
        PathHash(plan.vParts, plan.vParts.size(), m_nNameSeed) == nHash && PathOf(plan) == sPath) {
      return true;
    }
  }
  return false;
}

// For a directory whose entries do not follow their data: every entry's
// span, sorted.
bool SafeExtractor::CheckOverlapInAnyOrder() {
  using Span = std::pair<std::uint64_t, std::uint64_t>;  // [start, end)
  const ziplayout::EndRecords end = Directory();
  ziplayout::DirectoryReader reader(m_archiveFd.Get(), end);
  ziplayout::DirectoryEntry entry;
  std::string sWhy;
  std::vector<Span> vSpans;
  vSpans.reserve(static_cast<std::size_t>(m_nEntryCount));
  for (std::uint64_t nIndex = 0; nIndex < m_nEntryCount; ++nIndex) {
    std::uint64_t nDataOffset = 0;
    if (!reader.Next(entry)) {
      return Fail(Describe(kMsgDirectory, reader.Error()));
    }
    if (!CheckLocalHeader(m_archiveFd.Get(), FactsOf(entry), entry.sName, sWhy, &nDataOffset)) {
      return Fail(sWhy);
    }
    vSpans.emplace_back(entry.nLocalOffset, nDataOffset + entry.nCompressedSize);
  }
  std::sort(vSpans.begin(), vSpans.end());
  std::size_t nAt = 1;
  while (nAt < vSpans.size() && vSpans[nAt].first >= vSpans[nAt - 1].second) {
    ++nAt;
  }
  if (nAt >= vSpans.size()) {
    return true;
  }
  // Named as the later of the two in the directory when both spans are
  // one, else as the entry of the later span.
  const Span overlapping = vSpans[nAt];
  std::size_t nWanted = vSpans[nAt - 1] == overlapping ? 2 : 1;
  std::vector<Span>().swap(vSpans);
  ziplayout::DirectoryReader again(m_archiveFd.Get(), end);
  for (std::uint64_t nIndex = 0; nIndex < m_nEntryCount && again.Next(entry); ++nIndex) {
    std::uint64_t nDataOffset = 0;
    if (entry.nLocalOffset == overlapping.first &&
        CheckLocalHeader(m_archiveFd.Get(), FactsOf(entry), entry.sName, sWhy, &nDataOffset) &&
        nDataOffset + entry.nCompressedSize == overlapping.second && --nWanted == 0) {
      return Fail(Describe(kMsgOverlapEntry, entry.sName));
    }
  }
  return Fail(Describe(kMsgOverlapEntry, std::string()));
}

// The path an entry at that place in the directory is written under.
bool SafeExtractor::ReadPathAt(std::uint64_t nDirectoryOffset, std::string& sPath) const {
  ziplayout::DirectoryEntry entry;
  EntryPlan plan;
  std::string sWhy;
  if (!ziplayout::ReadDirectoryEntryAt(m_archiveFd.Get(), nDirectoryOffset, entry) ||
      !PlanDirectoryEntry(entry, m_nDefaultFileMode, plan, sWhy)) {
    return false;
  }
  sPath = PathOf(plan);
  return true;
}

// For names whose hashes repeat, the last entry of each name, found by
// comparing the real names; the earlier ones' sizes leave the sum to write.
bool SafeExtractor::FindRepeatedNames() {
  m_vLastOfName.clear();
  if (m_vRepeatedHashes.empty()) {
    return true;
  }
  const auto readPath = [this](std::uint64_t nAt, std::string& sPath) { return ReadPathAt(nAt, sPath); };
  RepeatedNames names(m_vRepeatedHashes.size(), readPath);
  ziplayout::DirectoryReader reader(m_archiveFd.Get(), Directory());
  ziplayout::DirectoryEntry entry;
  EntryPlan plan;
  std::string sWhy;
  for (std::uint64_t nIndex = 0; nIndex < m_nEntryCount; ++nIndex) {
    if (!reader.Next(entry)) {
      return Fail(Describe(kMsgDirectory, reader.Error()));
    }
    if (!PlanDirectoryEntry(entry, m_nDefaultFileMode, plan, sWhy)) {
      return Fail(sWhy);
    }
    if (plan.eKind == EntryKind::Folder) {
      continue;
    }
    const std::uint64_t nHash = PathHash(plan.vParts, plan.vParts.size(), m_nNameSeed);
    const auto found = std::lower_bound(m_vRepeatedHashes.begin(), m_vRepeatedHashes.end(), nHash);
    if (found != m_vRepeatedHashes.end() && *found == nHash) {
      const RepeatedNames::Entry named{reader.EntryOffset(), nIndex, entry.nSize};
      names.Note(static_cast<std::size_t>(found - m_vRepeatedHashes.begin()), named, PathOf(plan), m_nNeeded);
    }
  }
  m_vLastOfName = names.LastEntries();
  return true;
}

// A later entry of the same name is the one written.
bool SafeExtractor::IsOverwritten(std::uint64_t nEntry, std::uint64_t nHash) const {
  return std::binary_search(m_vRepeatedHashes.begin(), m_vRepeatedHashes.end(), nHash) &&
         !std::binary_search(m_vLastOfName.begin(), m_vLastOfName.end(), nEntry);
}

std::string SafeExtractor::NameOfEntry(std::uint64_t nEntry) const {
  ziplayout::DirectoryReader reader(m_archiveFd.Get(), Directory());
  ziplayout::DirectoryEntry entry;
  for (std::uint64_t i = 0; i <= nEntry; ++i) {
    if (!reader.Next(entry)) {
      return std::string();
    }
  }
  return entry.sName;
}

}  // namespace unzip
