#include "SafeExtractor.h"

#include "CreatedList.h"
#include "EntryRules.h"
#include "FolderWalker.h"
#include "LargeEntry.h"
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

namespace unzip {

namespace {

// A file whose entry carries no permission bits.
constexpr unsigned kDefaultFileMode = 0644;
// Bits a file never gets, whatever the archive stored: what a package puts
// in place may run as root, and only its owner may change it (zippers store
// 0666 for every file they were not told a mode of).
constexpr unsigned kOthersWrite = 0022;
constexpr const char* kTempPrefix = ".updpkg-unzip.";
// A replaced file kept aside for a caller that keeps the list.
constexpr const char* kKeptPrefix = ".updpkg-kept.";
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
// The whole tool stays near this much memory: the two batches' tables, the
// large entry's buffers and the workers' buffers share it.
constexpr std::uint64_t kMemoryBudget = 24 * 1024 * 1024;
constexpr std::size_t kWorkerBuffer = 128 * 1024;     // each of a reader's two buffers
constexpr std::uint64_t kWorkerMemory = 2 * kWorkerBuffer + 64 * 1024;   // with zlib's state
// From this size a deflated entry is inflated and written on two threads
// (LargeEntry.h). Below it the few hand-overs of its pieces gain less than
// the second thread and the buffers' first touch cost (a 16 MiB entry was
// slower that way, a 64 MiB one faster).
constexpr std::uint64_t kLargeEntry = 32 * 1024 * 1024;
// More workers than this cost CPU and gain nothing measurable on a local
// disk; -j asks for more. The runner leaves the cores beyond these to the
// payload's hash (kUnzipToolThreads there).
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

bool WriteAll(int nFd, const char* pData, std::size_t nSize, const std::string& sShown, std::string& sError)
{
    if (!ziplayout::WriteAll(nFd, pData, nSize)) {
        sError = Describe(kMsgWriteFile, ErrnoText(sShown));
        return false;
    }
    return true;
}

constexpr std::int64_t kNoTime = INT64_MIN;

void SetTime(int nFd, std::int64_t nTime)
{
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(nTime), 0}};
    futimens(nFd, times);
}

std::int64_t TimeOf(const ziplayout::DirectoryEntry& entry)
{
    std::int64_t nTime = 0;
    return ziplayout::StoredTime(entry, nTime) ? nTime : kNoTime;
}

std::string_view LeafOf(const std::vector<char>& vLeaves, const SafeExtractor::FileEntry& file)
{
    return std::string_view(vLeaves.data() + file.nLeaf, file.nLeafLength);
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

}  // namespace

// What the workers share: the index, the next run to take, the first failure.
struct WorkQueue {
    const std::vector<SafeExtractor::FileEntry>& vFiles;
    const std::vector<char>& vLeaves;
    const std::vector<std::string>& vFolders;
    const std::vector<std::uint64_t>& vFolderNumbers;         // the folders' numbers in the list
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
    Worker(unsigned nId, int nArchiveFd, int nRootFd, unsigned nUmask, std::uint64_t nLargeEntry, unsigned nWorkers)
        : m_nId(nId),
          m_nArchiveFd(nArchiveFd),
          m_walker(nRootFd, false),
          m_nUmask(nUmask),
          m_reader(kWorkerBuffer),
          m_large(nLargeEntry, nWorkers)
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
                break;
            }
            const auto& run = queue.vRuns[nRun];
            std::uint64_t nFirstNumber = 0;
            if (!AnnounceRun(queue, run.first, run.second, nFirstNumber)) {
                queue.Fail(Describe(kMsgCreatedList, std::strerror(errno)));
                return;
            }
            for (std::size_t i = run.first; i < run.second; ++i) {
                if (queue.bFailed) {
                    break;
                }
                if (!Extract(queue, queue.vFiles[i], nFirstNumber + (i - run.first), sError)) {
                    queue.Fail(sError);
                    break;
                }
            }
        }
        // What became of the files announced goes out whatever happened:
        // the caller then knows each by its inode.
        if (m_bKeepReplaced && !m_records.Flush()) {
            queue.Fail(Describe(kMsgCreatedList, std::strerror(errno)));
        }
    }

private:
    // With a list, every file of the run is announced, in one write, before
    // any of them is made.
    bool AnnounceRun(const WorkQueue& queue, std::size_t nFirst, std::size_t nEnd, std::uint64_t& nFirstNumber)
    {
        if (!m_bKeepReplaced) {
            return true;
        }
        for (std::size_t i = nFirst; i < nEnd; ++i) {
            const FileEntry& entry = queue.vFiles[i];
            m_records.Announce(queue.vFolderNumbers[entry.nFolder], std::string(LeafOf(queue.vLeaves, entry)));
        }
        return m_records.Write(nFirstNumber);
    }

    bool Extract(const WorkQueue& queue, const FileEntry& entry, std::uint64_t nNumber, std::string& sError)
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
        const Place place{nFolderFd, queue.vFolderNumbers[entry.nFolder], nNumber};
        return nFolderFd >= 0 && WriteFile(file, sLeaf, place, sShown, sError);
    }

    // Where a file goes: its open folder, that folder's number in the list
    // and the number the file was announced under.
    struct Place {
        int nFolderFd;
        std::uint64_t nFolder;
        std::uint64_t nNumber;
    };

    // The new file: on its final name when that is free. When the name is
    // taken, the file is made without a name in the folder (bUnnamed set)
    // and gets the final name once it is whole, so that a process killed
    // meanwhile leaves nothing behind; only where the file system cannot
    // make such a file is it written to a fresh temporary name (sTemp set)
    // to be renamed over the final one. With a list, the file made on its
    // announced name is recorded by its inode, and a temporary name is
    // announced before it is made.
    int CreateFile(const Place& place, const std::string& sLeaf, unsigned nMode, std::string& sTemp, bool& bUnnamed)
    {
        const int nFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        int nFd = openat(place.nFolderFd, sLeaf.c_str(), nFlags, nMode);
        if (nFd >= 0 || errno != EEXIST) {
            NoteMade(place.nNumber, nFd);
            return nFd;
        }
        if (m_bKeepReplaced) {
            m_records.NotMade(place.nNumber);
        }
        nFd = openat(place.nFolderFd, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, nMode);
        if (nFd >= 0) {
            bUnnamed = true;
            return nFd;
        }
        // EISDIR: a kernel without unnamed files; EOPNOTSUPP: a file system.
        if (errno != EOPNOTSUPP && errno != EISDIR) {
            return -1;
        }
        errno = EEXIST;
        while (nFd < 0 && errno == EEXIST) {
            sTemp = kTempPrefix + std::to_string(getpid()) + "." + std::to_string(m_nId) + "." +
                    std::to_string(++m_nTempCounter);
            std::uint64_t nNumber = 0;
            if (m_bKeepReplaced) {
                m_records.Announce(place.nFolder, sTemp);
                if (!m_records.Write(nNumber)) {
                    return -1;
                }
            }
            nFd = openat(place.nFolderFd, sTemp.c_str(), nFlags, nMode);
            NoteMade(nNumber, nFd);
        }
        return nFd;
    }

    // Records what became of announced file n: made as nFd, or not.
    void NoteMade(std::uint64_t n, int nFd)
    {
        if (!m_bKeepReplaced) {
            return;
        }
        struct stat info;
        if (nFd >= 0 && fstat(nFd, &info) == 0) {
            m_records.Made(n, info);
        } else {
            const int nError = errno;
            m_records.NotMade(n);
            errno = nError;
        }
    }

    // With a list for the caller, the file that has the name sLeaf is not
    // removed but renamed aside in its folder, never over another name, and
    // listed first, so that the caller can put it back when the extraction
    // must be taken back (or remove it when not). A folder is not moved.
    // True when the name is free now.
    bool MoveAside(const Place& place, const std::string& sLeaf)
    {
        struct stat st {};
        if (fstatat(place.nFolderFd, sLeaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return errno == ENOENT;
        }
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return false;
        }
        for (;;) {
            const std::string sKept = kKeptPrefix + std::to_string(getpid()) + "." + std::to_string(m_nId) + "." +
                                      std::to_string(++m_nTempCounter);
            if (!m_records.Kept(place.nFolder, st, sKept, sLeaf)) {
                return false;
            }
            int nResult = renameat2(place.nFolderFd, sLeaf.c_str(), place.nFolderFd, sKept.c_str(), RENAME_NOREPLACE);
            // A file system without the flag: a second link, then the name
            // goes; linkat never replaces either.
            if (nResult != 0 && errno == EINVAL) {
                nResult = linkat(place.nFolderFd, sLeaf.c_str(), place.nFolderFd, sKept.c_str(), 0);
                if (nResult == 0 && unlinkat(place.nFolderFd, sLeaf.c_str(), 0) != 0 && errno != ENOENT) {
                    unlinkat(place.nFolderFd, sKept.c_str(), 0);
                    return false;
                }
            }
            if (nResult == 0 || errno == ENOENT) {
                return true;
            }
            if (errno != EEXIST) {
                return false;
            }
        }
    }

    // The file that has the name sLeaf goes (or is kept aside, see
    // MoveAside), and, with a list, the inode of nFd is recorded as about to
    // take the name; true when the name is free now.
    bool ClearName(const Place& place, int nFd, const std::string& sLeaf)
    {
        if (!m_bKeepReplaced) {
            return unlinkat(place.nFolderFd, sLeaf.c_str(), 0) == 0 || errno == ENOENT;
        }
        struct stat info;
        return MoveAside(place, sLeaf) && fstat(nFd, &info) == 0 && m_records.Naming(place.nFolder, info, sLeaf);
    }

    // Gives the unnamed file nFd the name sLeaf, in place of the file that
    // has it. No call puts a file over an existing name without a second
    // name for it, and a second name is what a kill could leave behind; so
    // the old file goes first (or aside) and the new one is linked in its
    // place: a kill between the two leaves the name missing, as if the entry
    // had not been reached, never a stray file. A name made again meanwhile
    // is cleared again, never written through.
    bool LinkInPlace(int nFd, const Place& place, const std::string& sLeaf)
    {
        constexpr int kTries = 100;
        const std::string sSelf = "/proc/self/fd/" + std::to_string(nFd);
        for (int nTry = 0; nTry < kTries; ++nTry) {
            if (!ClearName(place, nFd, sLeaf)) {
                return false;
            }
            if (linkat(AT_FDCWD, sSelf.c_str(), place.nFolderFd, sLeaf.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                return true;
            }
            // Without /proc the descriptor is linked itself, which the kernel
            // grants to a process that may read any file.
            if (errno == ENOENT && linkat(nFd, "", place.nFolderFd, sLeaf.c_str(), AT_EMPTY_PATH) == 0) {
                return true;
            }
            if (errno != EEXIST) {
                return false;
            }
        }
        return false;
    }

    bool WriteFile(const FileEntry& file, const std::string& sLeaf, const Place& place, const std::string& sShown,
                   std::string& sError)
    {
        std::string sTemp;
        bool bUnnamed = false;
        const int nFolderFd = place.nFolderFd;
        const int nFd = CreateFile(place, sLeaf, file.nMode, sTemp, bUnnamed);
        if (nFd < 0) {
            sError = Describe(m_records.Failed() ? kMsgCreatedList : kMsgCreateFile, ErrnoText(sShown));
            return false;
        }
        const StoredFacts facts = FactsOf(file);
        const LargeResult eLarge = m_large.Wants(facts)
                                       ? m_large.Write(m_nArchiveFd, file.nDataOffset, facts, nFd, sShown, sError)
                                       : LargeResult::NotTaken;
        bool bOk = eLarge == LargeResult::Written ||
                   (eLarge == LargeResult::NotTaken &&
                    m_reader.Read(
                        m_nArchiveFd, file.nDataOffset, facts,
                        [&](const char* pData, std::size_t nSize, std::string& sWhy) {
                            return WriteAll(nFd, pData, nSize, sShown, sWhy);
                        },
                        sShown, sError));
        // The umask may have taken bits the archive asks for.
        if (bOk && (file.nMode & m_nUmask) != 0 && fchmod(nFd, file.nMode) != 0) {
            sError = Describe(kMsgWriteFile, ErrnoText(sShown));
            bOk = false;
        }
        // A time that cannot be set costs the file nothing else.
        if (bOk && file.nTime != kNoTime) {
            SetTime(nFd, file.nTime);
        }
        // Linked while its descriptor still names it.
        bool bLinked = false;
        if (bOk && bUnnamed) {
            bLinked = LinkInPlace(nFd, place, sLeaf);
            if (!bLinked) {
                sError = Describe(m_records.Failed() ? kMsgCreatedList : kMsgReplaceFile, ErrnoText(sShown));
                bOk = false;
            }
        }
        // The temporary name's inode, for the record of its renaming.
        struct stat info {};
        const bool bKnown = sTemp.empty() || fstat(nFd, &info) == 0;
        if (close(nFd) != 0 && bOk) {
            sError = Describe(kMsgWriteFile, ErrnoText(sShown));
            bOk = false;
        }
        // rename replaces whatever has the final name, a link included,
        // without following it; kept aside first for a list.
        if (bOk && !sTemp.empty() && m_bKeepReplaced &&
            !(bKnown && MoveAside(place, sLeaf) && m_records.Naming(place.nFolder, info, sLeaf))) {
            sError = Describe(m_records.Failed() ? kMsgCreatedList : kMsgReplaceFile, ErrnoText(sShown));
            bOk = false;
        }
        if (bOk && !sTemp.empty() && renameat(nFolderFd, sTemp.c_str(), nFolderFd, sLeaf.c_str()) != 0) {
            sError = Describe(kMsgReplaceFile, ErrnoText(sShown));
            bOk = false;
        }
        if (!bOk && (!bUnnamed || bLinked)) {
            // Either name is one this worker created; an unnamed file that
            // was never linked goes with its descriptor.
            unlinkat(nFolderFd, sTemp.empty() ? sLeaf.c_str() : sTemp.c_str(), 0);
        }
        return bOk;
    }

    unsigned m_nId;
    int m_nArchiveFd;
    FolderWalker m_walker;
    unsigned m_nUmask;
    unsigned m_nTempCounter = 0;
    const bool m_bKeepReplaced = created::Keeping();
    created::FileRecords m_records;
    EntryReader m_reader;
    LargeEntryWriter m_large;
};

SafeExtractor::SafeExtractor()
    : m_nArchiveFd(-1),
      m_nArchiveSize(0),
      m_nRootFd(-1),
      m_nDefaultFileMode(kDefaultFileMode),
      m_nUmask(CurrentUmask()),
      m_nDirectoryOffset(0),
      m_nDirectorySize(0),
      m_nEntryCount(0),
      m_nNameSeed(RandomSeed()),
      m_nNeeded(0),
      m_bAnyOrder(false),
      m_nBatchFiles(kBatchFiles),
      m_nLargeEntry(kLargeEntry)
{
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

void SafeExtractor::SetLargeEntry(std::uint64_t nBytes)
{
    m_nLargeEntry = nBytes > 0 ? nBytes : kLargeEntry;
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

// The directory as the end records gave it: each pass reads it afresh.
ziplayout::EndRecords SafeExtractor::Directory() const
{
    ziplayout::EndRecords end;
    end.nDirectoryOffset = m_nDirectoryOffset;
    end.nDirectorySize = m_nDirectorySize;
    end.nEntryCount = m_nEntryCount;
    return end;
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

// One batch shared out among the workers on threads of their own, while
// the next batch is read.
class SafeExtractor::BatchRun {
public:
    explicit BatchRun(const Batch& batch)
        : m_queue{batch.vFiles, batch.vLeaves, batch.vFolders, batch.vFolderNumbers, {}, {}, {}, {}, {}}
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
        const std::uint64_t nHeld = 2 * (kBatchFiles * sizeof(FileEntry) + kBatchNameBytes) + kLargeEntryMemory;
        const std::uint64_t nLeft = nHeld < kMemoryBudget ? kMemoryBudget - nHeld : 0;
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
        pRunning.reset(new BatchRun(m_batches[nFilling]));
        // Fewer runs than workers would leave some idle.
        const std::size_t nWanted = bLast && vWorkers.empty() ? std::min<std::size_t>(nWorkers, pRunning->RunCount())
                                                              : nWorkers;
        while (vWorkers.size() < nWanted) {
            vWorkers.emplace_back(new Worker(static_cast<unsigned>(vWorkers.size()), m_nArchiveFd, m_nRootFd, m_nUmask,
                                           m_nLargeEntry, nWorkers));
        }
        pRunning->Start(vWorkers);
        nFilling ^= 1;
        m_batches[nFilling].vFiles.clear();
        m_batches[nFilling].vLeaves.clear();
        m_batches[nFilling].vFolders.clear();
        m_batches[nFilling].vFolderNumbers.clear();
        m_batches[nFilling].nFolderBytes = 0;
        return true;
    };
    ziplayout::DirectoryReader reader(m_nArchiveFd, Directory());
    ziplayout::DirectoryEntry entry;
    EntryPlan plan;
    m_batches[0] = Batch();
    m_batches[1] = Batch();
    // Folders are created here, as the directory lists them, while the
    // workers write the batch before: each batch's files find theirs made.
    FolderWalker folders(m_nRootFd, true);
    for (std::uint64_t nIndex = 0; nIndex < m_nEntryCount; ++nIndex) {
        if (!reader.Next(entry)) {
            return Fail(Describe(kMsgDirectory, reader.Error()));
        }
        if (!PlanDirectoryEntry(entry, m_nDefaultFileMode, plan, sWhy)) {
            return Fail(sWhy);
        }
        if (plan.eKind == EntryKind::Folder) {
            if (folders.Open(plan.vParts, plan.vParts.size(), sWhy) < 0) {
                return Fail(sWhy);
            }
            m_bFolderEntries = true;
            continue;
        }
        if (!m_vRepeatedHashes.empty() &&
            IsOverwritten(nIndex, PathHash(plan.vParts, plan.vParts.size(), m_nNameSeed))) {
            continue;
        }
        if (folders.Open(plan.vParts, plan.vParts.size() - 1, sWhy) < 0) {
            return Fail(sWhy);
        }
        Batch& batch = m_batches[nFilling];
        std::string sFolder = JoinedPath(plan.vParts, plan.vParts.size() - 1);
        if (batch.vFolders.empty() || batch.vFolders.back() != sFolder) {
            batch.nFolderBytes += sFolder.size();
            batch.vFolders.push_back(std::move(sFolder));
            batch.vFolderNumbers.push_back(folders.ListNumber());
        }
        const std::string& sLeaf = plan.vParts.back();
        FileEntry file;
        file.nTime = TimeOf(entry);
        file.nLocalOffset = entry.nLocalOffset;
        file.nDataOffset = 0;
        file.nCompressedSize = entry.nCompressedSize;
        file.nSize = entry.nSize;
        file.nCrc = entry.nCrc;
        file.nFolder = static_cast<std::uint32_t>(batch.vFolders.size() - 1);
        file.nLeaf = static_cast<std::uint32_t>(batch.vLeaves.size());
        file.nLeafLength = static_cast<std::uint16_t>(sLeaf.size());
        file.nMode = static_cast<std::uint16_t>(plan.nMode & ~kOthersWrite);
        file.nMethod = entry.nMethod;
        batch.vLeaves.insert(batch.vLeaves.end(), sLeaf.begin(), sLeaf.end());
        batch.vFiles.push_back(file);
        if ((batch.vFiles.size() >= m_nBatchFiles || batch.vLeaves.size() + batch.nFolderBytes >= kBatchNameBytes) &&
            !handOver(false)) {
            return false;
        }
    }
    if (!m_batches[nFilling].vFiles.empty() && !handOver(true)) {
        return false;
    }
    return !pRunning || pRunning->Finish(sWhy) || Fail(sWhy);
}

// The folders the archive lists get their times once everything in them is
// written, since each new entry changed its folder's time: the directory is
// read once more, for them alone, only when it has any.
bool SafeExtractor::StampFolders()
{
    if (!m_bFolderEntries) {
        return true;
    }
    ziplayout::DirectoryReader reader(m_nArchiveFd, Directory());
    ziplayout::DirectoryEntry entry;
    EntryPlan plan;
    FolderWalker folders(m_nRootFd, false);
    std::string sWhy;
    for (std::uint64_t nIndex = 0; nIndex < m_nEntryCount; ++nIndex) {
        if (!reader.Next(entry)) {
            return Fail(Describe(kMsgDirectory, reader.Error()));
        }
        const std::int64_t nTime = TimeOf(entry);
        if (nTime == kNoTime || !PlanDirectoryEntry(entry, m_nDefaultFileMode, plan, sWhy) ||
            plan.eKind != EntryKind::Folder) {
            continue;
        }
        const int nFd = folders.Open(plan.vParts, plan.vParts.size(), sWhy);
        if (nFd >= 0 && nFd != m_nRootFd) {
            SetTime(nFd, nTime);
        }
    }
    return true;
}

bool SafeExtractor::ExtractAll(const std::string& sTargetFolder, unsigned nWorkers)
{
    // The target first, so that its free space can be asked; a refused entry
    // leaves it as it was.
    try {
        return OpenTarget(sTargetFolder) && CheckEntries() && CheckFreeSpace() && ExtractFiles(nWorkers) &&
               StampFolders();
    } catch (const std::bad_alloc&) {
        // The index is sized from the archive's own counts.
        return Fail(Describe(kMsgDirectory, kDetailMemory));
    }
}

}  // namespace unzip
