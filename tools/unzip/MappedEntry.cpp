#include "MappedEntry.h"

#include "EntryRules.h"
#include "UnzipTexts.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace unzip {

namespace {

constexpr std::uint16_t kMethodDeflate = 8;
// The page faulter works ahead of the inflater a piece at a time, checking
// between pieces whether the inflater is done.
constexpr std::size_t kFaultPiece = 2 * 1024 * 1024;
// The CRC is taken on up to this many threads (the worker's own included),
// each over at least kCrcPiece bytes: thread starts cost more than a
// smaller piece saves.
constexpr unsigned kCrcThreads = 4;
constexpr std::uint64_t kCrcPiece = 32 * 1024 * 1024;

// A mapped page whose file shrank under it (another process truncating the
// archive or the file) raises SIGBUS on access. Within a guarded stretch the
// thread jumps back and the entry fails; anywhere else the default action
// ends the process as before.
thread_local sigjmp_buf* t_pGuard = nullptr;

void OnBusError(int nSignal, siginfo_t*, void*)
{
    if (t_pGuard != nullptr) {
        siglongjmp(*t_pGuard, 1);
    }
    // Not one of our stretches: the access repeats on return and ends the
    // process with the default action.
    signal(nSignal, SIG_DFL);
}

void InstallBusHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = OnBusError;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, nullptr);
    });
}

// Runs pWork(pContext) with bus errors turned into a false return.
bool Guarded(void (*pWork)(void*), void* pContext)
{
    sigjmp_buf jump;
    if (sigsetjmp(jump, 1) != 0) {
        t_pGuard = nullptr;
        return false;
    }
    t_pGuard = &jump;
    pWork(pContext);
    t_pGuard = nullptr;
    return true;
}

// A mapping undone when it goes out of scope.
class Mapping {
public:
    Mapping() = default;
    ~Mapping()
    {
        if (m_pBase != nullptr) {
            munmap(m_pBase, m_nLength);
        }
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    // nOffset need not be page-aligned; Data() points at it.
    bool Map(int nFd, std::uint64_t nOffset, std::size_t nSize, int nProtection)
    {
        const std::uint64_t nPage = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
        const std::uint64_t nBase = nOffset - nOffset % nPage;
        m_nLength = nSize + static_cast<std::size_t>(nOffset - nBase);
        void* pBase = mmap(nullptr, m_nLength, nProtection, MAP_SHARED, nFd, static_cast<off_t>(nBase));
        if (pBase == MAP_FAILED) {
            return false;
        }
        m_pBase = static_cast<char*>(pBase);
        m_pData = m_pBase + (nOffset - nBase);
        return true;
    }
    char* Data() const { return m_pData; }
    void Advise(int nAdvice) const { madvise(m_pBase, m_nLength, nAdvice); }

private:
    char* m_pBase = nullptr;
    char* m_pData = nullptr;
    std::size_t m_nLength = 0;
};

// Faults the file's pages in for writing ahead of the inflater, on a thread
// of its own, until the end or until told to stop: the page cache's
// allocation and zeroing then run beside the inflating instead of in it.
// Without the thread (or on a kernel without MADV_POPULATE_WRITE) the
// inflater takes the faults itself.
class PageFaulter {
public:
    PageFaulter(char* pData, std::size_t nSize)
    {
        try {
            m_thread = std::thread([this, pData, nSize] {
                for (std::size_t nDone = 0; nDone < nSize && !m_bStop; nDone += kFaultPiece) {
                    if (madvise(pData + nDone, std::min(kFaultPiece, nSize - nDone), MADV_POPULATE_WRITE) != 0) {
                        return;
                    }
                }
            });
        } catch (const std::system_error&) {
        }
    }
    ~PageFaulter() { Stop(); }
    PageFaulter(const PageFaulter&) = delete;
    PageFaulter& operator=(const PageFaulter&) = delete;

    void Stop()
    {
        m_bStop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

private:
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

struct InflateCall {
    libdeflate_decompressor* pDecompressor;
    const char* pIn;
    std::size_t nIn;
    char* pOut;
    std::size_t nOut;
    std::size_t nMade;
    libdeflate_result eResult;
};

void RunInflate(void* pContext)
{
    InflateCall& call = *static_cast<InflateCall*>(pContext);
    call.eResult = libdeflate_deflate_decompress(call.pDecompressor, call.pIn, call.nIn, call.pOut, call.nOut,
                                                 &call.nMade);
}

struct CrcPiece {
    const char* pData;
    std::size_t nSize;
    std::uint32_t nCrc;
    bool bRead;
};

void RunCrc(void* pContext)
{
    CrcPiece& piece = *static_cast<CrcPiece*>(pContext);
    piece.nCrc = libdeflate_crc32(0, piece.pData, piece.nSize);
}

// The CRC of the written data, its pieces taken on several threads and
// joined with zlib's combination; false when a piece met a bus error.
bool CrcOf(const char* pData, std::size_t nSize, std::uint32_t& nCrc)
{
    const std::size_t nPieces = static_cast<std::size_t>(
        std::max<std::uint64_t>(1, std::min<std::uint64_t>(kCrcThreads, nSize / kCrcPiece)));
    const std::size_t nStep = (nSize + nPieces - 1) / nPieces;
    std::vector<CrcPiece> vPieces;
    for (std::size_t nAt = 0; nAt < nSize; nAt += nStep) {
        vPieces.push_back({pData + nAt, std::min(nStep, nSize - nAt), 0, false});
    }
    std::vector<std::thread> vThreads;
    for (std::size_t i = 1; i < vPieces.size(); ++i) {
        try {
            vThreads.emplace_back([&vPieces, i] { vPieces[i].bRead = Guarded(RunCrc, &vPieces[i]); });
        } catch (const std::system_error&) {
            break;   // the pieces without a thread are taken here below
        }
    }
    for (std::size_t i = vThreads.size() + 1; i < vPieces.size(); ++i) {
        vPieces[i].bRead = Guarded(RunCrc, &vPieces[i]);
    }
    vPieces[0].bRead = Guarded(RunCrc, &vPieces[0]);
    for (std::thread& thread : vThreads) {
        thread.join();
    }
    nCrc = 0;
    for (std::size_t i = 0; i < vPieces.size(); ++i) {
        if (!vPieces[i].bRead) {
            return false;
        }
        nCrc = i == 0 ? vPieces[i].nCrc
                      : static_cast<std::uint32_t>(crc32_combine(nCrc, vPieces[i].nCrc,
                                                                 static_cast<z_off_t>(vPieces[i].nSize)));
    }
    return true;
}

}  // namespace

MappedInflater::MappedInflater(std::uint64_t nFromSize) : m_nFromSize(std::max<std::uint64_t>(1, nFromSize)) {}

MappedInflater::~MappedInflater()
{
    if (m_pDecompressor != nullptr) {
        libdeflate_free_decompressor(m_pDecompressor);
    }
}

bool MappedInflater::Wants(const StoredFacts& facts) const
{
    return facts.nMethod == kMethodDeflate && facts.nSize >= m_nFromSize && facts.nCompressedSize > 0 &&
           facts.nSize <= SIZE_MAX && facts.nCompressedSize <= SIZE_MAX;
}

MappedResult MappedInflater::Inflate(int nArchiveFd, std::uint64_t nDataOffset, const StoredFacts& facts, int nFd,
                                     const std::string& sShown, std::string& sError)
{
    const std::size_t nIn = static_cast<std::size_t>(facts.nCompressedSize);
    const std::size_t nOut = static_cast<std::size_t>(facts.nSize);
    if (m_pDecompressor == nullptr) {
        m_pDecompressor = libdeflate_alloc_decompressor();
    }
    Mapping archive;
    if (m_pDecompressor == nullptr || !archive.Map(nArchiveFd, nDataOffset, nIn, PROT_READ)) {
        return MappedResult::NotMapped;
    }
    archive.Advise(MADV_SEQUENTIAL);
    // Reserved on disk before the first page is touched: a write to a
    // mapped page the filesystem has no room for raises SIGBUS.
    if (fallocate(nFd, 0, 0, static_cast<off_t>(nOut)) != 0) {
        if (errno == EOPNOTSUPP || errno == ENOSYS) {
            return MappedResult::NotMapped;
        }
        sError = Describe(kMsgWriteFile, sShown + ": " + std::strerror(errno));
        return MappedResult::Failed;
    }
    Mapping file;
    if (!file.Map(nFd, 0, nOut, PROT_READ | PROT_WRITE)) {
        if (ftruncate(nFd, 0) != 0) {
            sError = Describe(kMsgWriteFile, sShown + ": " + std::strerror(errno));
            return MappedResult::Failed;
        }
        return MappedResult::NotMapped;
    }
    InstallBusHandler();
    // The output room is the declared size exactly: libdeflate never writes
    // past it and reports a stream that wants more.
    InflateCall call{m_pDecompressor, archive.Data(), nIn, file.Data(), nOut, 0, LIBDEFLATE_SUCCESS};
    bool bRead = false;
    {
        PageFaulter faulter(file.Data(), nOut);
        bRead = Guarded(RunInflate, &call);
    }
    if (!bRead) {
        sError = Describe(kMsgReadEntry, sShown + ": " + kDetailMappingLost);
        return MappedResult::Failed;
    }
    if (call.eResult == LIBDEFLATE_INSUFFICIENT_SPACE) {
        sError = Describe(kMsgEntryTooLarge, sShown);
        return MappedResult::Failed;
    }
    if (call.eResult != LIBDEFLATE_SUCCESS) {
        sError = Describe(kMsgReadEntry, sShown + ": " + kDetailInflate);
        return MappedResult::Failed;
    }
    if (call.nMade < nOut) {
        sError = Describe(kMsgEntryTooSmall, sShown);
        return MappedResult::Failed;
    }
    std::uint32_t nCrc = 0;
    if (!CrcOf(file.Data(), nOut, nCrc)) {
        sError = Describe(kMsgReadEntry, sShown + ": " + kDetailMappingLost);
        return MappedResult::Failed;
    }
    if (nCrc != facts.nCrc) {
        sError = Describe(kMsgReadEntry, sShown + ": " + kDetailCrc);
        return MappedResult::Failed;
    }
    return MappedResult::Written;
}

}  // namespace unzip
