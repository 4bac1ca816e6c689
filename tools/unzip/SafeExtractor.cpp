#include "SafeExtractor.h"

#include "ArchiveSource.h"
#include "EntryRules.h"
#include "UnzipTexts.h"
#include "ZipLayout.h"

#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <numeric>
#include <sched.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace unzip {

namespace {

constexpr std::size_t kWorkerBuffer = 256 * 1024;
constexpr unsigned kFolderMode = 0777;            // less the umask, as mkdir does
constexpr const char* kTempPrefix = ".updpkg-unzip.";
// A run of neighbouring entries that one worker takes at a time: neighbours
// share folders (one open folder per worker) and archive pieces.
constexpr std::size_t kRunEntries = 128;
constexpr std::uint64_t kRunBytes = 16 * 1024 * 1024;
// Each further worker's libzip handle holds the whole central directory
// again, some 256 bytes an entry; the automatic worker count keeps these
// copies within a budget, so an archive of very many small files runs on
// fewer workers. Such archives gain nothing from more workers anyway: their
// time goes into creating files. The budget keeps the whole tool near 32 MiB
// with the first handle and the plan.
constexpr std::uint64_t kHandleBytesPerEntry = 256;
constexpr std::uint64_t kHandleBudget = 12 * 1024 * 1024;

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

// Keeps only the last entry of each name, as writing them in order would.
void DropDuplicates(std::vector<SafeExtractor::FileJob>& vFiles)
{
    std::vector<std::uint32_t> vOrder(vFiles.size());
    std::iota(vOrder.begin(), vOrder.end(), 0);
    std::sort(vOrder.begin(), vOrder.end(), [&](std::uint32_t a, std::uint32_t b) {
        const SafeExtractor::FileJob& x = vFiles[a];
        const SafeExtractor::FileJob& y = vFiles[b];
        if (x.nFolder != y.nFolder) return x.nFolder < y.nFolder;
        const int nCompare = x.sLeaf.compare(y.sLeaf);
        return nCompare != 0 ? nCompare < 0 : a < b;
    });
    std::vector<bool> vDrop(vFiles.size(), false);
    bool bAny = false;
    for (std::size_t i = 0; i + 1 < vOrder.size(); ++i) {
        const SafeExtractor::FileJob& x = vFiles[vOrder[i]];
        const SafeExtractor::FileJob& y = vFiles[vOrder[i + 1]];
        if (x.nFolder == y.nFolder && x.sLeaf == y.sLeaf) {
            vDrop[vOrder[i]] = true;
            bAny = true;
        }
    }
    if (!bAny) {
        return;
    }
    std::size_t nKept = 0;
    for (std::size_t i = 0; i < vFiles.size(); ++i) {
        if (!vDrop[i]) {
            vFiles[nKept++] = std::move(vFiles[i]);
        }
    }
    vFiles.resize(nKept);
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

}  // namespace

// What the workers share: the work, the next run to take, the first failure.
struct WorkQueue {
    const std::vector<SafeExtractor::FileJob>& vFiles;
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
    Worker(WorkQueue& queue, unsigned nId, int nArchiveFd, std::uint64_t nArchiveSize, int nRootFd,
           struct zip* pShared, unsigned nUmask)
        : m_queue(queue), m_nId(nId), m_nArchiveFd(nArchiveFd), m_nArchiveSize(nArchiveSize),
          m_pArchive(pShared), m_bOwnsArchive(pShared == nullptr), m_walker(nRootFd), m_nUmask(nUmask)
    {
    }
    ~Worker()
    {
        if (m_bOwnsArchive && m_pArchive != nullptr) {
            zip_discard(m_pArchive);
        }
    }

    void Run()
    {
        std::string sError;
        if (m_pArchive == nullptr) {
            m_pArchive = OpenArchiveOnDescriptor(m_nArchiveFd, m_nArchiveSize, sError);
            if (m_pArchive == nullptr) {
                m_queue.Fail(Describe(kMsgOpenArchive, sError));
                return;
            }
        }
        m_vBuffer.resize(kWorkerBuffer);
        while (!m_queue.bFailed) {
            const std::size_t nRun = m_queue.nNextRun++;
            if (nRun >= m_queue.vRuns.size()) {
                return;
            }
            for (std::size_t i = m_queue.vRuns[nRun].first; i < m_queue.vRuns[nRun].second; ++i) {
                if (m_queue.bFailed) {
                    return;
                }
                if (!Extract(m_queue.vFiles[i], sError)) {
                    m_queue.Fail(sError);
                    return;
                }
            }
        }
    }

private:
    bool Extract(const FileJob& job, std::string& sError)
    {
        const std::string& sFolder = m_queue.vFolders[job.nFolder];
        const std::string sShown = sFolder.empty() ? job.sLeaf : sFolder + "/" + job.sLeaf;
        StoredFacts facts;
        facts.nMethod = job.nMethod;
        facts.nCrc = job.nCrc;
        facts.nCompressedSize = job.nCompressedSize;
        facts.nSize = job.nSize;
        facts.nLocalOffset = job.nLocalOffset;
        if (!CheckLocalHeader(m_nArchiveFd, facts, sShown, sError)) {
            return false;
        }
        const int nFolderFd = m_walker.Open(sFolder, sError);
        return nFolderFd >= 0 && WriteFile(job, nFolderFd, sShown, sError);
    }

    bool WriteFile(const FileJob& job, int nFolderFd, const std::string& sShown, std::string& sError)
    {
        std::string sTemp;
        int nFd = -1;
        do {
            sTemp = kTempPrefix + std::to_string(getpid()) + "." + std::to_string(m_nId) + "." +
                    std::to_string(++m_nTempCounter);
            nFd = openat(nFolderFd, sTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         job.nMode);
        } while (nFd < 0 && errno == EEXIST);
        if (nFd < 0) {
            sError = Describe(kMsgCreateFile, ErrnoText(sShown));
            return false;
        }
        bool bOk = CopyEntryData(
            m_pArchive, job.nIndex, job.nSize, m_vBuffer,
            [&](const char* pData, std::size_t nSize, std::string& sWhy) {
                return WriteAll(nFd, pData, nSize, sShown, sWhy);
            },
            sShown, sError);
        // The umask may have taken bits the archive asks for.
        if (bOk && (job.nMode & m_nUmask) != 0 && fchmod(nFd, job.nMode) != 0) {
            sError = Describe(kMsgWriteFile, ErrnoText(sShown));
            bOk = false;
        }
        if (close(nFd) != 0 && bOk) {
            sError = Describe(kMsgWriteFile, ErrnoText(sShown));
            bOk = false;
        }
        // rename replaces whatever has the final name, a link included,
        // without following it.
        if (bOk && renameat(nFolderFd, sTemp.c_str(), nFolderFd, job.sLeaf.c_str()) != 0) {
            sError = Describe(kMsgReplaceFile, ErrnoText(sShown));
            bOk = false;
        }
        if (!bOk) {
            unlinkat(nFolderFd, sTemp.c_str(), 0);
        }
        return bOk;
    }

    WorkQueue& m_queue;
    unsigned m_nId;
    int m_nArchiveFd;
    std::uint64_t m_nArchiveSize;
    struct zip* m_pArchive;
    bool m_bOwnsArchive;
    FolderWalker m_walker;
    unsigned m_nUmask;
    unsigned m_nTempCounter = 0;
    std::vector<char> m_vBuffer;
};

SafeExtractor::SafeExtractor()
    : m_nArchiveFd(-1),
      m_nArchiveSize(0),
      m_nEntryCount(0),
      m_pArchive(nullptr),
      m_nRootFd(-1),
      m_nDefaultFileMode(0),
      m_nUmask(CurrentUmask())
{
    m_nDefaultFileMode = 0666 & ~m_nUmask;
}

SafeExtractor::~SafeExtractor()
{
    if (m_pArchive != nullptr) {
        zip_discard(m_pArchive);
    }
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
    std::string sWhy;
    m_pArchive = OpenArchiveOnDescriptor(m_nArchiveFd, m_nArchiveSize, sWhy);
    if (m_pArchive == nullptr) {
        return Fail(Describe(kMsgOpenArchive, sArchivePath + ": " + sWhy));
    }
    return true;
}

bool SafeExtractor::PlanEntries()
{
    ziplayout::EndRecords end;
    std::string sWhy;
    if (!ziplayout::ReadEndRecords(m_nArchiveFd, m_nArchiveSize, end, sWhy)) {
        return Fail(Describe(kMsgDirectory, sWhy));
    }
    const zip_int64_t nEntries = zip_get_num_entries(m_pArchive, 0);
    if (nEntries < 0) {
        return Fail(kMsgEntryCount);
    }
    m_nEntryCount = end.nEntryCount;
    if (static_cast<std::uint64_t>(nEntries) != end.nEntryCount) {
        return Fail(Describe(kMsgDirectory, "libzip counts another number of entries"));
    }
    std::unordered_map<std::string, std::uint32_t> folderIds;
    m_vFolders.assign(1, std::string());   // the target itself
    folderIds.emplace(std::string(), 0);
    ziplayout::DirectoryReader reader(m_nArchiveFd, end);
    ziplayout::DirectoryEntry entry;
    EntryPlan plan;
    for (zip_int64_t i = 0; i < nEntries; ++i) {
        if (!reader.Next(entry)) {
            return Fail(Describe(kMsgDirectory, reader.Error()));
        }
        const std::uint64_t nIndex = static_cast<std::uint64_t>(i);
        if (!PlanEntry(m_pArchive, nIndex, entry, m_nDefaultFileMode, plan, sWhy)) {
            return Fail(sWhy);
        }
        if (plan.eKind == EntryKind::Folder) {
            AddFolder(plan.vParts, plan.vParts.size(), m_vFolders, folderIds);
            if (!CheckLocalHeader(m_nArchiveFd, FactsOf(entry), plan.sName, sWhy)) {
                return Fail(sWhy);
            }
            continue;
        }
        FileJob job;
        job.nIndex = nIndex;
        job.nSize = entry.nSize;
        job.nCompressedSize = entry.nCompressedSize;
        job.nLocalOffset = entry.nLocalOffset;
        job.nCrc = entry.nCrc;
        job.nMethod = entry.nMethod;
        job.nFolder = AddFolder(plan.vParts, plan.vParts.size() - 1, m_vFolders, folderIds);
        job.nMode = plan.nMode;
        job.sLeaf = plan.vParts.back();
        m_vFiles.push_back(std::move(job));
    }
    DropDuplicates(m_vFiles);
    return true;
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
    WorkQueue queue{m_vFiles, m_vFolders, {}, {}, {}, {}, {}};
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
        const std::uint64_t nPerHandle = std::max<std::uint64_t>(1, m_nEntryCount * kHandleBytesPerEntry);
        nWorkers = static_cast<unsigned>(
            std::min<std::uint64_t>(AvailableCores(), 1 + kHandleBudget / nPerHandle));
    }
    nWorkers = static_cast<unsigned>(std::min<std::size_t>({nWorkers, kMaxWorkers, queue.vRuns.size()}));
    std::vector<std::unique_ptr<Worker>> vWorkers;
    std::vector<std::thread> vThreads;
    for (unsigned i = 0; i < nWorkers; ++i) {
        vWorkers.emplace_back(new Worker(queue, i, m_nArchiveFd, m_nArchiveSize, m_nRootFd,
                                         i == 0 ? m_pArchive : nullptr, m_nUmask));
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
    return PlanEntries() && OpenTarget(sTargetFolder) && CreateFolders() && ExtractFiles(nWorkers);
}

}  // namespace unzip
