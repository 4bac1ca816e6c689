#include "SafeExtractor.h"

#include "EntryRules.h"
#include "UnzipTexts.h"
#include "ZipLayout.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <mutex>
#include <numeric>
#include <sched.h>
#include <string_view>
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
// share folders (one open folder per worker) and archive pieces.
constexpr std::size_t kRunEntries = 128;
constexpr std::uint64_t kRunBytes = 16 * 1024 * 1024;
// The whole tool stays near this much memory: the index and the workers'
// buffers share it, so an archive of very many entries runs on fewer
// workers (its time goes into creating files, which more workers do not
// speed up much anyway).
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
            if (mkdirat(nParentFd, sName.c_str(), kFolderMode) != 0 && errno != EEXIST) {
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
    Worker(WorkQueue& queue, unsigned nId, int nArchiveFd, int nRootFd, unsigned nUmask)
        : m_queue(queue), m_nId(nId), m_nArchiveFd(nArchiveFd), m_walker(nRootFd), m_nUmask(nUmask),
          m_reader(kWorkerBuffer)
    {
    }

    void Run()
    {
        std::string sError;
        while (!m_queue.bFailed) {
            const std::size_t nRun = m_queue.nNextRun++;
            if (nRun >= m_queue.vRuns.size()) {
                return;
            }
            for (std::size_t i = m_queue.vRuns[nRun].first; i < m_queue.vRuns[nRun].second; ++i) {
                if (m_queue.bFailed) {
                    return;
                }
                const FileEntry& file = m_queue.vFiles[i];
                if (!file.bSkip && !Extract(file, sError)) {
                    m_queue.Fail(sError);
                    return;
                }
            }
        }
    }

private:
    bool Extract(const FileEntry& file, std::string& sError)
    {
        const std::string& sFolder = m_queue.vFolders[file.nFolder];
        const std::string sLeaf(LeafOf(m_queue.vLeaves, file));
        const std::string sShown = sFolder.empty() ? sLeaf : sFolder + "/" + sLeaf;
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
        StoredFacts facts;
        facts.nMethod = file.nMethod;
        facts.nCrc = file.nCrc;
        facts.nCompressedSize = file.nCompressedSize;
        facts.nSize = file.nSize;
        bool bOk = m_reader.Read(
            m_nArchiveFd, file.nDataOffset, facts,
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

    WorkQueue& m_queue;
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
      m_nEntryCount(0)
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

bool SafeExtractor::PlanEntries()
{
    ziplayout::EndRecords end;
    end.nDirectoryOffset = m_nDirectoryOffset;
    end.nDirectorySize = m_nDirectorySize;
    end.nEntryCount = m_nEntryCount;
    // Each entry takes at least its fixed part of the directory: a count
    // beyond that cannot be true and must not size anything.
    constexpr std::uint64_t kFixedEntry = 46;
    if (m_nEntryCount > m_nDirectorySize / kFixedEntry) {
        return Fail(Describe(kMsgDirectory, kDetailEntryCount));
    }
    std::unordered_map<std::string, std::uint32_t> folderIds;
    m_vFolders.assign(1, std::string());   // the target itself
    folderIds.emplace(std::string(), 0);
    ziplayout::DirectoryReader reader(m_nArchiveFd, end);
    ziplayout::DirectoryEntry entry;
    EntryPlan plan;
    std::string sWhy;
    std::vector<LocalSpan> vSpans;
    vSpans.reserve(static_cast<std::size_t>(m_nEntryCount));
    m_vFiles.reserve(static_cast<std::size_t>(m_nEntryCount));
    // The names cannot take more than the directory less its fixed parts;
    // pages of the reserve that no name reaches are never touched.
    constexpr std::uint64_t kMaxLeafReserve = 256 * 1024 * 1024;
    m_vLeaves.reserve(static_cast<std::size_t>(
        std::min(m_nDirectorySize - m_nEntryCount * kFixedEntry, kMaxLeafReserve)));
    for (std::uint64_t nIndex = 0; nIndex < m_nEntryCount; ++nIndex) {
        if (!reader.Next(entry)) {
            return Fail(Describe(kMsgDirectory, reader.Error()));
        }
        std::uint64_t nDataOffset = 0;
        if (!PlanDirectoryEntry(entry, m_nDefaultFileMode, plan, sWhy) ||
            !CheckLocalHeader(m_nArchiveFd, FactsOf(entry), plan.sName, sWhy, &nDataOffset)) {
            return Fail(sWhy);
        }
        vSpans.push_back({entry.nLocalOffset, nDataOffset + entry.nCompressedSize, nIndex});
        if (plan.eKind == EntryKind::Folder) {
            AddFolder(plan.vParts, plan.vParts.size(), m_vFolders, folderIds);
            continue;
        }
        const std::string& sLeaf = plan.vParts.back();
        if (m_vLeaves.size() + sLeaf.size() > UINT32_MAX) {
            return Fail(Describe(kMsgDirectory, kDetailNames));
        }
        FileEntry file;
        file.nDataOffset = nDataOffset;
        file.nCompressedSize = entry.nCompressedSize;
        file.nSize = entry.nSize;
        file.nCrc = entry.nCrc;
        file.nFolder = AddFolder(plan.vParts, plan.vParts.size() - 1, m_vFolders, folderIds);
        file.nLeaf = static_cast<std::uint32_t>(m_vLeaves.size());
        file.nLeafLength = static_cast<std::uint16_t>(sLeaf.size());
        file.nMode = static_cast<std::uint16_t>(plan.nMode);
        file.nMethod = entry.nMethod;
        file.bSkip = false;
        m_vLeaves.insert(m_vLeaves.end(), sLeaf.begin(), sLeaf.end());
        m_vFiles.push_back(file);
    }
    std::uint64_t nOverlapping = 0;
    if (FindOverlap(vSpans, m_nDirectoryOffset, nOverlapping)) {
        return Fail(Describe(kMsgOverlapEntry, NameOfEntry(nOverlapping)));
    }
    std::vector<LocalSpan>().swap(vSpans);
    DropDuplicates();
    return true;
}

// Marks all but the last entry of each name, as writing them in order would
// leave only the last.
void SafeExtractor::DropDuplicates()
{
    std::vector<std::uint32_t> vOrder(m_vFiles.size());
    std::iota(vOrder.begin(), vOrder.end(), 0);
    std::sort(vOrder.begin(), vOrder.end(), [&](std::uint32_t a, std::uint32_t b) {
        const FileEntry& x = m_vFiles[a];
        const FileEntry& y = m_vFiles[b];
        if (x.nFolder != y.nFolder) return x.nFolder < y.nFolder;
        const int nCompare = LeafOf(m_vLeaves, x).compare(LeafOf(m_vLeaves, y));
        return nCompare != 0 ? nCompare < 0 : a < b;
    });
    for (std::size_t i = 0; i + 1 < vOrder.size(); ++i) {
        const FileEntry& x = m_vFiles[vOrder[i]];
        const FileEntry& y = m_vFiles[vOrder[i + 1]];
        if (x.nFolder == y.nFolder && LeafOf(m_vLeaves, x) == LeafOf(m_vLeaves, y)) {
            m_vFiles[vOrder[i]].bSkip = true;
        }
    }
}

std::string SafeExtractor::NameOfEntry(std::uint64_t nEntry) const
{
    ziplayout::EndRecords end;
    end.nDirectoryOffset = m_nDirectoryOffset;
    end.nDirectorySize = m_nDirectorySize;
    end.nEntryCount = m_nEntryCount;
    ziplayout::DirectoryReader reader(m_nArchiveFd, end);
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
    std::uint64_t nNeeded = 0;
    for (const FileEntry& file : m_vFiles) {
        nNeeded += file.bSkip ? 0 : file.nSize;
    }
    struct statvfs info;
    if (fstatvfs(m_nRootFd, &info) != 0) {
        return true;   // no figure to hold the archive against; writing will tell
    }
    // The blocks kept for the administrator are free to a run as root.
    const std::uint64_t nBlocks = geteuid() == 0 ? info.f_bfree : info.f_bavail;
    const std::uint64_t nFree = nBlocks * static_cast<std::uint64_t>(info.f_frsize);
    if (nNeeded <= nFree) {
        return true;
    }
    return Fail(std::string(kMsgNoSpace) + ": " + std::to_string(nNeeded) + " bytes to write, " +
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

bool SafeExtractor::ExtractFiles(unsigned nWorkers)
{
    WorkQueue queue{m_vFiles, m_vLeaves, m_vFolders, {}, {}, {}, {}, {}};
    std::size_t nFirst = 0;
    std::uint64_t nBytes = 0;
    for (std::size_t i = 0; i < m_vFiles.size(); ++i) {
        nBytes += m_vFiles[i].nCompressedSize;
        if (i + 1 - nFirst >= kRunEntries || nBytes >= kRunBytes || i + 1 == m_vFiles.size()) {
            queue.vRuns.emplace_back(nFirst, i + 1);
            nFirst = i + 1;
            nBytes = 0;
        }
    }
    if (nWorkers == 0) {
        const std::uint64_t nIndex = m_vFiles.capacity() * sizeof(FileEntry) + m_vLeaves.capacity();
        const std::uint64_t nLeft = nIndex < kMemoryBudget ? kMemoryBudget - nIndex : 0;
        nWorkers = static_cast<unsigned>(std::min<std::uint64_t>(
            {AvailableCores(), kDefaultMaxWorkers, std::max<std::uint64_t>(1, nLeft / kWorkerMemory)}));
    }
    nWorkers = static_cast<unsigned>(std::min<std::size_t>({nWorkers, kMaxWorkers, queue.vRuns.size()}));
    std::vector<std::unique_ptr<Worker>> vWorkers;
    std::vector<std::thread> vThreads;
    for (unsigned i = 0; i < nWorkers; ++i) {
        vWorkers.emplace_back(new Worker(queue, i, m_nArchiveFd, m_nRootFd, m_nUmask));
    }
    for (unsigned i = 1; i < nWorkers; ++i) {
        try {
            vThreads.emplace_back(&Worker::Run, vWorkers[i].get());
        } catch (const std::system_error&) {
            break;   // the workers that did start share the remaining runs
        }
    }
    if (nWorkers > 0) {
        vWorkers[0]->Run();
    }
    for (std::thread& thread : vThreads) {
        thread.join();
    }
    return !queue.bFailed || Fail(queue.sError);
}

bool SafeExtractor::ExtractAll(const std::string& sTargetFolder, unsigned nWorkers)
{
    // The target first, so that its free space can be asked; a refused entry
    // leaves it as it was.
    try {
        return OpenTarget(sTargetFolder) && PlanEntries() && CheckFreeSpace() && CreateFolders() &&
               ExtractFiles(nWorkers);
    } catch (const std::bad_alloc&) {
        // The index is sized from the archive's own counts.
        return Fail(Describe(kMsgDirectory, kDetailMemory));
    }
}

}  // namespace unzip
