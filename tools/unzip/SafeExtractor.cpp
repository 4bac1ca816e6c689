#include "SafeExtractor.h"

#include "CreatedList.h"
#include "EntryRules.h"
#include "UnzipTexts.h"
#include "ZipLayout.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <new>
#include <mutex>
#include <sched.h>
#include <string_view>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace unzip {

namespace {

constexpr unsigned kFolderMode = 0777;            // less the umask, as mkdir does
constexpr const char* kTempPrefix = ".updpkg-unzip.";
// A run of neighbouring entries that one worker takes at a time: neighbours
// share folders (one open folder per worker) and archive pieces. Its bytes
// are those read and written: counted by compressed bytes alone, entries that
// compress well gather into one run that one worker writes while the rest
// idle. Small runs keep the workers' shares even; a large entry is a run of
// its own.
constexpr std::size_t kRunEntries = 128;
constexpr std::uint64_t kRunBytes = 4 * 1024 * 1024;
// One batch of files to extract: its table and names stay within these
// whatever the archive holds. Two are held: the one the workers extract
// and the next, read meanwhile.
constexpr std::size_t kBatchFiles = 32 * 1024;
constexpr std::size_t kBatchNameBytes = 2 * 1024 * 1024;
// The whole tool stays near this much memory: the two batches' tables and
// the workers' buffers share it.
constexpr std::uint64_t kMemoryBudget = 24 * 1024 * 1024;
constexpr std::size_t kWorkerBuffer = 128 * 1024;     // each of a reader's two buffers
constexpr std::uint64_t kWorkerMemory = 2 * kWorkerBuffer + 64 * 1024;   // with zlib's state
// More workers than this cost CPU and gain nothing measurable on a local
// disk; -j asks for more.
constexpr unsigned kDefaultMaxWorkers = 4;

unsigned CurrentUmask()
{
    const mode_t nMask = umask(0);
    umask(nMask);
    return static_cast<unsigned>(nMask);
}

unsigned AvailableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
    const long nOnline = sysconf(_SC_NPROCESSORS_ONLN);
    return nOnline > 0 ? static_cast<unsigned>(nOnline) : 1;
}

std::string ErrnoText(const std::string& sShown)
{
    return sShown + ": " + std::strerror(errno);
}

// Opens folders below the root one component at a time, never following a
// link, and keeps the last one open for the next entry.
class FolderWalker {
public:
    explicit FolderWalker(int nRootFd) : m_nRootFd(nRootFd) {}
    ~FolderWalker() { Drop(); }
    FolderWalker(const FolderWalker&) = delete;
    FolderWalker& operator=(const FolderWalker&) = delete;

    // The folder's descriptor, created as needed; owned by the walker (valid
    // until the next call); -1 with sError set on failure.
    int Open(const std::string& sPath, std::string& sError)
    {
        if (sPath.empty()) {
            return m_nRootFd;
        }
        if (m_nCachedFd >= 0 && sPath == m_sCachedPath) {
            return m_nCachedFd;
        }
        Drop();
        int nFd = m_nRootFd;
        std::size_t nStart = 0;
        while (nStart < sPath.size()) {
            std::size_t nEnd = sPath.find('/', nStart);
            if (nEnd == std::string::npos) {
                nEnd = sPath.size();
            }
            const int nNext = OpenOrCreateAt(nFd, sPath.substr(nStart, nEnd - nStart),
                                             sPath.substr(0, nEnd), sError);
            if (nFd != m_nRootFd) {
                close(nFd);
            }
            if (nNext < 0) {
                return -1;
            }
            nFd = nNext;
            nStart = nEnd + 1;
        }
        m_nCachedFd = nFd;
        m_sCachedPath = sPath;
        return nFd;
    }

private:
    static int OpenOrCreateAt(int nParentFd, const std::string& sName, const std::string& sShown,
                              std::string& sError)
    {
        const int nFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int nFd = openat(nParentFd, sName.c_str(), nFlags);
        if (nFd < 0 && errno == ENOENT) {
            if (mkdirat(nParentFd, sName.c_str(), kFolderMode) == 0) {
                created::Folder(sShown);
            } else if (errno != EEXIST) {
                sError = Describe(kMsgCreateFolder, ErrnoText(sShown));
                return -1;
            }
            nFd = openat(nParentFd, sName.c_str(), nFlags);
        }
        if (nFd < 0) {
            sError = errno == ELOOP || errno == ENOTDIR ? Describe(kMsgLinkInTarget, sShown)
                                                        : Describe(kMsgCreateFolder, ErrnoText(sShown));
        }
        return nFd;
    }

    void Drop()
    {
        if (m_nCachedFd >= 0) {
            close(m_nCachedFd);
        }
        m_nCachedFd = -1;
        m_sCachedPath.clear();
    }

    int m_nRootFd;
    int m_nCachedFd = -1;
    std::string m_sCachedPath;
};

// The folder made of the first nCount parts, its parents added first.
std::uint32_t AddFolder(const std::vector<std::string>& vParts, std::size_t nCount,
                        std::vector<std::string>& vFolders,
                        std::unordered_map<std::string, std::uint32_t>& ids)
{
    std::uint32_t nId = 0;
    std::string sPath;
    for (std::size_t i = 0; i < nCount; ++i) {
        sPath += (i == 0 ? "" : "/") + vParts[i];
        const auto inserted = ids.emplace(sPath, static_cast<std::uint32_t>(vFolders.size()));
        if (inserted.second) {
            vFolders.push_back(sPath);
        }
        nId = inserted.first->second;
    }
    return nId;
}

bool WriteAll(int nFd, const char* pData, std::size_t nSize, const std::string& sShown, std::string& sError)
{
    while (nSize > 0) {
        const ssize_t nWritten = write(nFd, pData, nSize);
        if (nWritten < 0 && errno == EINTR) {
            continue;
        }
        if (nWritten <= 0) {
            sError = Describe(kMsgWriteFile, ErrnoText(sShown));
            return false;
        }
        pData += nWritten;
        nSize -= static_cast<std::size_t>(nWritten);
    }
    return true;
}

std::string_view LeafOf(const std::vector<char>& vLeaves, const SafeExtractor::FileEntry& file)
{
    return std::string_view(vLeaves.data() + file.nLeaf, file.nLeafLength);
}

// The name an entry is written under: its components '/'-joined, so that
// spellings of one path ("a//b", "./a/b") are one name.
std::string PathOf(const EntryPlan& plan)
{
    std::string sPath;
    for (const std::string& sPart : plan.vParts) {
        sPath += (sPath.empty() ? "" : "/") + sPart;
    }
    return sPath;
}

// A 64-bit hash keyed by a seed of the run, so that an archive cannot be
// made of names whose hashes meet (each such pair costs a second read of
// both names, never a wrong answer).
std::uint64_t HashOf(std::string_view sName, std::uint64_t nSeed)
{
    constexpr std::uint64_t kMultiplier = 0xc6a4a7935bd1e995ULL;
    constexpr int kShift = 47;
    std::uint64_t nHash = nSeed ^ (sName.size() * kMultiplier);
    std::size_t nPos = 0;
    for (; nPos + 8 <= sName.size(); nPos += 8) {
        std::uint64_t nWord = 0;
        std::memcpy(&nWord, sName.data() + nPos, 8);
        nWord *= kMultiplier;
        nWord ^= nWord >> kShift;
        nWord *= kMultiplier;
        nHash ^= nWord;
        nHash *= kMultiplier;
    }
    if (nPos < sName.size()) {
        std::uint64_t nTail = 0;
        std::memcpy(&nTail, sName.data() + nPos, sName.size() - nPos);
        nHash ^= nTail;
        nHash *= kMultiplier;
    }
    nHash ^= nHash >> kShift;
    nHash *= kMultiplier;
    nHash ^= nHash >> kShift;
    return nHash;
}

std::uint64_t RandomSeed()
{
    std::uint64_t nSeed = 0;
    if (getrandom(&nSeed, sizeof nSeed, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof nSeed)) {
        nSeed = static_cast<std::uint64_t>(time(nullptr)) * 0x9E3779B97F4A7C15ULL ^
                static_cast<std::uint64_t>(getpid());
    }
    return nSeed;
}

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b)
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

}  // namespace

// What the workers share: the index, the next run to take, the first failure.
struct WorkQueue {
    const std::vector<SafeExtractor::FileEntry>& vFiles;
    const std::vector<char>& vLeaves;
    const std::vector<std::string>& vFolders;
    std::vector<std::pair<std::size_t, std::size_t>> vRuns;   // [first, end) into vFiles
    std::atomic<std::size_t> nNextRun{0};
    std::atomic<bool> bFailed{false};
    std::mutex lock;
    std::string sError;

    void Fail(const std::string& sWhy)
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!bFailed.exchange(true)) {
            sError = sWhy;
        }
    }
};

class SafeExtractor::Worker {
public:
    Worker(unsigned nId, int nArchiveFd, int nRootFd, unsigned nUmask)
        : m_nId(nId), m_nArchiveFd(nArchiveFd), m_walker(nRootFd), m_nUmask(nUmask), m_reader(kWorkerBuffer)
    {
    }

    // Takes runs of the batch until none is left or a worker failed.
    void Run(WorkQueue* pQueue)
    {
        WorkQueue& queue = *pQueue;
        std::string sError;
        while (!queue.bFailed) {
            const std::size_t nRun = queue.nNextRun++;
            if (nRun >= queue.vRuns.size()) {
                return;
            }
            for (std::size_t i = queue.vRuns[nRun].first; i < queue.vRuns[nRun].second; ++i) {
                if (queue.bFailed) {
                    return;
                }
                if (!Extract(queue, queue.vFiles[i], sError)) {
                    queue.Fail(sError);
                    return;
                }
            }
        }
    }

private:
    bool Extract(const WorkQueue& queue, const FileEntry& entry, std::string& sError)
    {
        const std::string& sFolder = queue.vFolders[entry.nFolder];
        const std::string sLeaf(LeafOf(queue.vLeaves, entry));
        const std::string sShown = sFolder.empty() ? sLeaf : sFolder + "/" + sLeaf;
        // The local header was held against the directory before anything
        // was created; read again here, where the data is read next, it
        // costs the batch no memory and the reading thread no time.
        FileEntry file = entry;
        if (!CheckLocalHeader(m_nArchiveFd, FactsOf(entry), sShown, sError, &file.nDataOffset)) {
            return false;
        }
        const int nFolderFd = m_walker.Open(sFolder, sError);
        return nFolderFd >= 0 && WriteFile(file, sLeaf, nFolderFd, sShown, sError);
    }

    // The new file: on its final name when that is free, else on a fresh
    // temporary name (sTemp set) to be renamed over it.
    int CreateFile(int nFolderFd, const std::string& sLeaf, unsigned nMode, std::string& sTemp)
    {
        const int nFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        int nFd = openat(nFolderFd, sLeaf.c_str(), nFlags, nMode);
        while (nFd < 0 && errno == EEXIST) {
            sTemp = kTempPrefix + std::to_string(getpid()) + "." + std::to_string(m_nId) + "." +
                    std::to_string(++m_nTempCounter);
            nFd = openat(nFolderFd, sTemp.c_str(), nFlags, nMode);
        }
        return nFd;
    }

    bool WriteFile(const FileEntry& file, const std::string& sLeaf, int nFolderFd, const std::string& sShown,
                   std::string& sError)
    {
        std::string sTemp;
        const int nFd = CreateFile(nFolderFd, sLeaf, file.nMode, sTemp);
        if (nFd < 0) {
            sError = Describe(kMsgCreateFile, ErrnoText(sShown));
            return false;
        }
        if (sTemp.empty()) {
            created::File(sShown);
        }
        bool bOk = m_reader.Read(
            m_nArchiveFd, file.nDataOffset, FactsOf(file),
            [&](const char* pData, std::size_t nSize, std::string& sWhy) {
                return WriteAll(nFd, pData, nSize, sShown, sWhy);
            },
            sShown, sError);
        // The umask may have taken bits the archive asks for.
        if (bOk && (file.nMode & m_nUmask) != 0 && fchmod(nFd, file.nMode) != 0) {
            sError = Describe(kMsgWriteFile, ErrnoText(sShown));
            bOk = false;
        }
        if (close(nFd) != 0 && bOk) {
            sError = Describe(kMsgWriteFile, ErrnoText(sShown));
            bOk = false;
        }
        // rename replaces whatever has the final name, a link included,
        // without following it.
        if (bOk && !sTemp.empty() && renameat(nFolderFd, sTemp.c_str(), nFolderFd, sLeaf.c_str()) != 0) {
            sError = Describe(kMsgReplaceFile, ErrnoText(sShown));
            bOk = false;
        }
        if (!bOk) {
            // Either name is one this worker created.
            unlinkat(nFolderFd, sTemp.empty() ? sLeaf.c_str() : sTemp.c_str(), 0);
        }
        return bOk;
    }

    unsigned m_nId;
    int m_nArchiveFd;
    FolderWalker m_walker;
    unsigned m_nUmask;
    unsigned m_nTempCounter = 0;
    EntryReader m_reader;
};

SafeExtractor::SafeExtractor()
    : m_nArchiveFd(-1),
      m_nArchiveSize(0),
      m_nRootFd(-1),
      m_nDefaultFileMode(0),
      m_nUmask(CurrentUmask()),
      m_nDirectoryOffset(0),
      m_nDirectorySize(0),
      m_nEntryCount(0),
      m_nNameSeed(RandomSeed()),
      m_nNeeded(0),
      m_bAnyOrder(false),
      m_nBatchFiles(kBatchFiles)
{
    m_nDefaultFileMode = 0666 & ~m_nUmask;
}

SafeExtractor::~SafeExtractor()
{
    if (m_nRootFd >= 0) {
        close(m_nRootFd);
    }
    if (m_nArchiveFd >= 0) {
        close(m_nArchiveFd);
    }
}

void SafeExtractor::LimitBatch(std::size_t nFiles)
{
    if (nFiles > 0) {
        m_nBatchFiles = std::min(nFiles, kBatchFiles);
    }
}

bool SafeExtractor::Fail(const std::string& sError)
{
    m_sError = sError;
    return false;
}

bool SafeExtractor::OpenArchive(const std::string& sArchivePath)
{
    m_nArchiveFd = open(sArchivePath.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (m_nArchiveFd < 0 || fstat(m_nArchiveFd, &info) != 0) {
        return Fail(Describe(kMsgOpenArchive, ErrnoText(sArchivePath)));
    }
    m_nArchiveSize = static_cast<std::uint64_t>(info.st_size);
    ziplayout::EndRecords end;
    std::string sWhy;
    if (!ziplayout::ReadEndRecords(m_nArchiveFd, m_nArchiveSize, end, sWhy)) {
        return Fail(Describe(kMsgOpenArchive, sArchivePath + ": " + sWhy));
    }
    m_nDirectoryOffset = end.nDirectoryOffset;
    m_nDirectorySize = end.nDirectorySize;
    m_nEntryCount = end.nEntryCount;
    return true;
}

namespace {

ziplayout::EndRecords DirectoryOf(std::uint64_t nOffset, std::uint64_t nSize, std::uint64_t nCount)
{
    ziplayout::EndRecords end;
    end.nDirectoryOffset = nOffset;
    end.nDirectorySize = nSize;
    end.nEntryCount = nCount;
    return end;
}

}  // namespace

// The first pass: every entry against the rules, its local header against
// the directory, the folders, the sizes, the names' hashes and, while the
// data follows the directory's order, the overlap check. An overlap is
// reported only once every entry passed the rules, so that a broken entry
// anywhere is what the refusal names.
bool SafeExtractor::CheckEntries()
{
    // Each entry takes at least its fixed part of the directory: a count
    // beyond that cannot be true and must not size anything.
    constexpr std::uint64_t kFixedEntry = 46;
    if (m_nEntryCount > m_nDirectorySize / kFixedEntry) {
        return Fail(Describe(kMsgDirectory, kDetailEntryCount));
    }
    m_vFolders.assign(1, std::string());   // the target itself
    m_folderIds.clear();
    m_folderIds.emplace(std::string(), 0);
    ziplayout::DirectoryReader reader(m_nArchiveFd,
                                      DirectoryOf(m_nDirectoryOffset, m_nDirectorySize, m_nEntryCount));
    ziplayout::DirectoryEntry entry;
    EntryPlan plan;
    std::string sWhy;
    std::vector<std::uint64_t> vHashes;
    vHashes.reserve(static_cast<std::size_t>(m_nEntryCount));
    bool bOverlap = false;
    std::uint64_t nOverlapping = 0;
    std::uint64_t nLastStart = 0;
    std::uint64_t nLastEnd = 0;
    m_bAnyOrder = false;
    m_nNeeded = 0;
    for (std::uint64_t nIndex = 0; nIndex < m_nEntryCount; ++nIndex) {
        if (!reader.Next(entry)) {
            return Fail(Describe(kMsgDirectory, reader.Error()));
        }
        std::uint64_t nDataOffset = 0;
        if (!PlanDirectoryEntry(entry, m_nDefaultFileMode, plan, sWhy) ||
            !CheckLocalHeader(m_nArchiveFd, FactsOf(entry), plan.sName, sWhy, &nDataOffset)) {
            return Fail(sWhy);
        }
        const std::uint64_t nEnd = nDataOffset + entry.nCompressedSize;
        if (!bOverlap) {
            if (nEnd > m_nDirectoryOffset || nEnd < nDataOffset ||
                (!m_bAnyOrder && nIndex > 0 && entry.nLocalOffset >= nLastStart && entry.nLocalOffset < nLastEnd)) {
                bOverlap = true;
                nOverlapping = nIndex;
            } else if (nIndex > 0 && entry.nLocalOffset < nLastStart) {
                m_bAnyOrder = true;   // the sorted check after this pass decides
            }
            nLastStart = entry.nLocalOffset;
            nLastEnd = nEnd;
        }
        if (plan.eKind == EntryKind::Folder) {
            AddFolder(plan.vParts, plan.vParts.size(), m_vFolders, m_folderIds);
            continue;
        }
        AddFolder(plan.vParts, plan.vParts.size() - 1, m_vFolders, m_folderIds);
        vHashes.push_back(HashOf(PathOf(plan), m_nNameSeed));
        m_nNeeded = SaturatingAdd(m_nNeeded, entry.nSize);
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
    std::vector<std::uint64_t>().swap(vHashes);
    return (!m_bAnyOrder || CheckOverlapInAnyOrder()) && FindRepeatedNames();
}

// For a directory whose entries do not follow their data: every entry's
// span, sorted.
bool SafeExtractor::CheckOverlapInAnyOrder()
{
    using Span = std::pair<std::uint64_t, std::uint64_t>;   // [start, end)
    const ziplayout::EndRecords end = DirectoryOf(m_nDirectoryOffset, m_nDirectorySize, m_nEntryCount);
    ziplayout::DirectoryReader reader(m_nArchiveFd, end);
    ziplayout::DirectoryEntry entry;
    std::string sWhy;
    std::vector<Span> vSpans;
    vSpans.reserve(static_cast<std::size_t>(m_nEntryCount));
    for (std::uint64_t nIndex = 0; nIndex < m_nEntryCount; ++nIndex) {
        std::uint64_t nDataOffset = 0;
        if (!reader.Next(entry)) {
            return Fail(Describe(kMsgDirectory, reader.Error()));
        }
        if (!CheckLocalHeader(m_nArchiveFd, FactsOf(entry), entry.sName, sWhy, &nDataOffset)) {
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
    ziplayout::DirectoryReader again(m_nArchiveFd, end);
    for (std::uint64_t nIndex = 0; nIndex < m_nEntryCount && again.Next(entry); ++nIndex) {
        std::uint64_t nDataOffset = 0;
        if (entry.nLocalOffset == overlapping.first &&
            CheckLocalHeader(m_nArchiveFd, FactsOf(entry), entry.sName, sWhy, &nDataOffset) &&
            nDataOffset + entry.nCompressedSize == overlapping.second && --nWanted == 0) {
            return Fail(Describe(kMsgOverlapEntry, entry.sName));
        }
    }
    return Fail(Describe(kMsgOverlapEntry, std::string()));
}

// The path an entry at that place in the directory is written under.
bool SafeExtractor::ReadPathAt(std::uint64_t nDirectoryOffset, std::string& sPath) const
{
    ziplayout::DirectoryEntry entry;
    EntryPlan plan;
    std::string sWhy;
    if (!ziplayout::ReadDirectoryEntryAt(m_nArchiveFd, nDirectoryOffset, entry) ||
        !PlanDirectoryEntry(entry, m_nDefaultFileMode, plan, sWhy)) {
        return false;
    }
    sPath = PathOf(plan);
    return true;
}

// For names whose hashes repeat, the last entry of each name, found by
// comparing the real names; the earlier ones' sizes leave the sum to write.
bool SafeExtractor::FindRepeatedNames()
{
    m_vLastOfName.clear();
    if (m_vRepeatedHashes.empty()) {
        return true;
    }
    struct Name {
        std::uint64_t nFirstAt = UINT64_MAX;   // where its first entry is in the directory
        std::uint64_t nLast = 0;               // its last entry's number
        std::uint64_t nLastSize = 0;
    };
    // One name for each hash; a second name of one hash (two names whose
    // hashes meet) goes to vMore.
    std::vector<Name> vNames(m_vRepeatedHashes.size());
    std::vector<std::pair<std::size_t, Name>> vMore;
    std::uint64_t nCachedAt = UINT64_MAX;
    std::string sCached;
    ziplayout::DirectoryReader reader(m_nArchiveFd,
                                      DirectoryOf(m_nDirectoryOffset, m_nDirectorySize, m_nEntryCount));
    ziplayout::DirectoryEntry entry;
    EntryPlan plan;
    std::string sWhy;
    const auto sameName = [&](const Name& name, const std::string& sPath) {
        if (name.nFirstAt != nCachedAt) {
            if (!ReadPathAt(name.nFirstAt, sCached)) {
                return false;
            }
            nCachedAt = name.nFirstAt;
        }
        return sCached == sPath;
    };
    const auto overwrite = [&](Name& name, std::uint64_t nIndex) {
        if (m_nNeeded != UINT64_MAX) {
            m_nNeeded -= name.nLastSize;
        }
        name.nLast = nIndex;
        name.nLastSize = entry.nSize;
    };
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
        const std::string sPath = PathOf(plan);
        const std::uint64_t nHash = HashOf(sPath, m_nNameSeed);
        const auto found = std::lower_bound(m_vRepeatedHashes.begin(), m_vRepeatedHashes.end(), nHash);
        if (found == m_vRepeatedHashes.end() || *found != nHash) {
            continue;
        }
        const std::size_t nSlot = static_cast<std::size_t>(found - m_vRepeatedHashes.begin());
        Name& first = vNames[nSlot];
        if (first.nFirstAt == UINT64_MAX) {
            first = Name{reader.EntryOffset(), nIndex, entry.nSize};
            continue;
        }
        if (sameName(first, sPath)) {
            overwrite(first, nIndex);
            continue;
        }
        bool bKnown = false;
        for (auto& more : vMore) {
            if (more.first == nSlot && sameName(more.second, sPath)) {
                overwrite(more.second, nIndex);
                bKnown = true;
                break;
            }
        }
        if (!bKnown) {
            vMore.emplace_back(nSlot, Name{reader.EntryOffset(), nIndex, entry.nSize});
        }
    }
    m_vLastOfName.reserve(vNames.size() + vMore.size());
    for (const Name& name : vNames) {
        m_vLastOfName.push_back(name.nLast);
    }
    for (const auto& more : vMore) {
        m_vLastOfName.push_back(more.second.nLast);
    }
    std::sort(m_vLastOfName.begin(), m_vLastOfName.end());
    return true;
}

// A later entry of the same name is the one written.
bool SafeExtractor::IsOverwritten(std::uint64_t nEntry, const std::string& sPath) const
{
    const std::uint64_t nHash = HashOf(sPath, m_nNameSeed);
    return std::binary_search(m_vRepeatedHashes.begin(), m_vRepeatedHashes.end(), nHash) &&
           !std::binary_search(m_vLastOfName.begin(), m_vLastOfName.end(), nEntry);
}

std::string SafeExtractor::NameOfEntry(std::uint64_t nEntry) const
{
    ziplayout::DirectoryReader reader(m_nArchiveFd,
                                      DirectoryOf(m_nDirectoryOffset, m_nDirectorySize, m_nEntryCount));
    ziplayout::DirectoryEntry entry;
    for (std::uint64_t i = 0; i <= nEntry; ++i) {
        if (!reader.Next(entry)) {
            return std::string();
        }
    }
    return entry.sName;
}

bool SafeExtractor::OpenTarget(const std::string& sTargetFolder)
{
    // Missing levels are created as mkdir -p would; the walk below the target
    // is the link-safe one.
    for (std::size_t nSlash = sTargetFolder.find('/', 1); nSlash != std::string::npos;
         nSlash = sTargetFolder.find('/', nSlash + 1)) {
        mkdir(sTargetFolder.substr(0, nSlash).c_str(), kFolderMode);
    }
    mkdir(sTargetFolder.c_str(), kFolderMode);
    m_nRootFd = open(sTargetFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_nRootFd < 0) {
        return Fail(Describe(kMsgOpenFolder, ErrnoText(sTargetFolder)));
    }
    return true;
}

bool SafeExtractor::CheckFreeSpace()
{
    struct statvfs info;
    if (fstatvfs(m_nRootFd, &info) != 0) {
        return true;   // no figure to hold the archive against; writing will tell
    }
    // The blocks kept for the administrator are free to a run as root.
    const std::uint64_t nBlocks = geteuid() == 0 ? info.f_bfree : info.f_bavail;
    const std::uint64_t nFree = nBlocks * static_cast<std::uint64_t>(info.f_frsize);
    if (m_nNeeded <= nFree) {
        return true;
    }
    return Fail(std::string(kMsgNoSpace) + ": " + std::to_string(m_nNeeded) + " bytes to write, " +
                std::to_string(nFree) + " bytes free");
}

bool SafeExtractor::CreateFolders()
{
    FolderWalker walker(m_nRootFd);
    std::string sWhy;
    for (std::size_t i = 1; i < m_vFolders.size(); ++i) {
        if (walker.Open(m_vFolders[i], sWhy) < 0) {
            return Fail(sWhy);
        }
    }
    return true;
}

// One batch shared out among the workers on threads of their own, while
// the next batch is read.
class SafeExtractor::BatchRun {
public:
    BatchRun(const Batch& batch, const std::vector<std::string>& vFolders)
        : m_queue{batch.vFiles, batch.vLeaves, vFolders, {}, {}, {}, {}, {}}
    {
        std::size_t nFirst = 0;
        std::uint64_t nBytes = 0;
        for (std::size_t i = 0; i < batch.vFiles.size(); ++i) {
            nBytes += batch.vFiles[i].nCompressedSize + batch.vFiles[i].nSize;
            if (i + 1 - nFirst >= kRunEntries || nBytes >= kRunBytes || i + 1 == batch.vFiles.size()) {
                m_queue.vRuns.emplace_back(nFirst, i + 1);
                nFirst = i + 1;
                nBytes = 0;
            }
        }
    }
    ~BatchRun() { Wait(); }
    BatchRun(const BatchRun&) = delete;
    BatchRun& operator=(const BatchRun&) = delete;

    std::size_t RunCount() const { return m_queue.vRuns.size(); }

    void Start(std::vector<std::unique_ptr<Worker>>& vWorkers)
    {
        const std::size_t nWorkers = std::min(vWorkers.size(), m_queue.vRuns.size());
        for (std::size_t i = 0; i < nWorkers; ++i) {
            try {
                m_vThreads.emplace_back(&Worker::Run, vWorkers[i].get(), &m_queue);
            } catch (const std::system_error&) {
                break;   // the workers that did start share the remaining runs
            }
        }
        if (m_vThreads.empty() && nWorkers > 0) {
            vWorkers[0]->Run(&m_queue);
        }
    }

    // The batch done; false with the first failure.
    bool Finish(std::string& sError)
    {
        Wait();
        if (m_queue.bFailed) {
            sError = m_queue.sError;
        }
        return !m_queue.bFailed;
    }

private:
    void Wait()
    {
        for (std::thread& thread : m_vThreads) {
            thread.join();
        }
        m_vThreads.clear();
    }

    WorkQueue m_queue;
    std::vector<std::thread> m_vThreads;
};

// The second reading of the directory: the files written, batch by batch.
bool SafeExtractor::ExtractFiles(unsigned nWorkers)
{
    if (nWorkers == 0) {
        const std::uint64_t nBatches = 2 * (kBatchFiles * sizeof(FileEntry) + kBatchNameBytes);
        const std::uint64_t nLeft = nBatches < kMemoryBudget ? kMemoryBudget - nBatches : 0;
        nWorkers = static_cast<unsigned>(std::min<std::uint64_t>(
            {AvailableCores(), kDefaultMaxWorkers, std::max<std::uint64_t>(1, nLeft / kWorkerMemory)}));
    }
    nWorkers = std::min(nWorkers, kMaxWorkers);
    // Declared before the run, which its workers outlive.
    std::vector<std::unique_ptr<Worker>> vWorkers;
    std::unique_ptr<BatchRun> pRunning;
    std::string sWhy;
    int nFilling = 0;
    // Waits for the batch before, then hands the filled one to the workers.
    const auto handOver = [&](bool bLast) {
        if (pRunning && !pRunning->Finish(sWhy)) {
            return Fail(sWhy);
        }
        pRunning.reset(new BatchRun(m_batches[nFilling], m_vFolders));
        // Fewer runs than workers would leave some idle.
        const std::size_t nWanted = bLast && vWorkers.empty() ? std::min<std::size_t>(nWorkers, pRunning->RunCount())
                                                              : nWorkers;
        while (vWorkers.size() < nWanted) {
            vWorkers.emplace_back(new Worker(static_cast<unsigned>(vWorkers.size()), m_nArchiveFd, m_nRootFd, m_nUmask));
        }
        pRunning->Start(vWorkers);
        nFilling ^= 1;
        m_batches[nFilling].vFiles.clear();
        m_batches[nFilling].vLeaves.clear();
        return true;
    };
    ziplayout::DirectoryReader reader(m_nArchiveFd,
                                      DirectoryOf(m_nDirectoryOffset, m_nDirectorySize, m_nEntryCount));
    ziplayout::DirectoryEntry entry;
    EntryPlan plan;
    m_batches[0] = Batch();
    m_batches[1] = Batch();
    for (std::uint64_t nIndex = 0; nIndex < m_nEntryCount; ++nIndex) {
        if (!reader.Next(entry)) {
            return Fail(Describe(kMsgDirectory, reader.Error()));
        }
        if (!PlanDirectoryEntry(entry, m_nDefaultFileMode, plan, sWhy)) {
            return Fail(sWhy);
        }
        if (plan.eKind == EntryKind::Folder ||
            (!m_vRepeatedHashes.empty() && IsOverwritten(nIndex, PathOf(plan)))) {
            continue;
        }
        std::string sFolder;
        for (std::size_t i = 0; i + 1 < plan.vParts.size(); ++i) {
            sFolder += (i == 0 ? "" : "/") + plan.vParts[i];
        }
        const auto folder = m_folderIds.find(sFolder);
        if (folder == m_folderIds.end()) {
            return Fail(Describe(kMsgDirectory, kDetailChanged));
        }
        Batch& batch = m_batches[nFilling];
        const std::string& sLeaf = plan.vParts.back();
        FileEntry file;
        file.nLocalOffset = entry.nLocalOffset;
        file.nDataOffset = 0;
        file.nCompressedSize = entry.nCompressedSize;
        file.nSize = entry.nSize;
        file.nCrc = entry.nCrc;
        file.nFolder = folder->second;
        file.nLeaf = static_cast<std::uint32_t>(batch.vLeaves.size());
        file.nLeafLength = static_cast<std::uint16_t>(sLeaf.size());
        file.nMode = static_cast<std::uint16_t>(plan.nMode);
        file.nMethod = entry.nMethod;
        batch.vLeaves.insert(batch.vLeaves.end(), sLeaf.begin(), sLeaf.end());
        batch.vFiles.push_back(file);
        if ((batch.vFiles.size() >= m_nBatchFiles || batch.vLeaves.size() >= kBatchNameBytes) && !handOver(false)) {
            return false;
        }
    }
    if (!m_batches[nFilling].vFiles.empty() && !handOver(true)) {
        return false;
    }
    return !pRunning || pRunning->Finish(sWhy) || Fail(sWhy);
}

bool SafeExtractor::ExtractAll(const std::string& sTargetFolder, unsigned nWorkers)
{
    // The target first, so that its free space can be asked; a refused entry
    // leaves it as it was.
    try {
        return OpenTarget(sTargetFolder) && CheckEntries() && CheckFreeSpace() && CreateFolders() &&
               ExtractFiles(nWorkers);
    } catch (const std::bad_alloc&) {
        // The index is sized from the archive's own counts.
        return Fail(Describe(kMsgDirectory, kDetailMemory));
    }
}

}  // namespace unzip
