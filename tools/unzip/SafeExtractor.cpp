#include "SafeExtractor.h"

#include "UnzipTexts.h"

#include <zip.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace unzip {

namespace {

constexpr std::size_t kBufferSize = 256 * 1024;
constexpr unsigned kFolderMode = 0777;        // less the umask, as mkdir does
constexpr unsigned kPermissionBits = 0777;    // no set-id or sticky bits from an archive
constexpr const char* kTempPrefix = ".updpkg-unzip.";

// Control characters would break the one-line message.
std::string Printable(const std::string& sText)
{
    std::string sResult(sText);
    for (char& c : sResult) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = '?';
        }
    }
    return sResult;
}

bool IsSeparator(char c)
{
    // Some zippers on other systems write backslashes; treating them as
    // separators keeps the '..' check whole.
    return c == '/' || c == '\\';
}

unsigned CurrentUmask()
{
    const mode_t nMask = umask(0);
    umask(nMask);
    return static_cast<unsigned>(nMask);
}

}  // namespace

SafeExtractor::SafeExtractor()
    : m_pArchive(nullptr),
      m_nRootFd(-1),
      m_nCachedFd(-1),
      m_nDefaultFileMode(0666 & ~CurrentUmask()),
      m_nTempCounter(0),
      m_vBuffer(kBufferSize)
{
}

SafeExtractor::~SafeExtractor()
{
    DropCachedFolder();
    if (m_nRootFd >= 0) {
        close(m_nRootFd);
    }
    if (m_pArchive != nullptr) {
        zip_discard(m_pArchive);
    }
}

bool SafeExtractor::Fail(const char* pWhat, const std::string& sDetail)
{
    m_sError = pWhat;
    if (!sDetail.empty()) {
        m_sError += ": " + Printable(sDetail);
    }
    return false;
}

bool SafeExtractor::OpenArchive(const std::string& sArchivePath)
{
    int nError = 0;
    m_pArchive = zip_open(sArchivePath.c_str(), ZIP_RDONLY, &nError);
    if (m_pArchive == nullptr) {
        zip_error_t error;
        zip_error_init_with_code(&error, nError);
        const std::string sReason = zip_error_strerror(&error);
        zip_error_fini(&error);
        return Fail(kMsgOpenArchive, sArchivePath + ": " + sReason);
    }
    return true;
}

bool SafeExtractor::OpenTarget(const std::string& sTargetFolder)
{
    std::error_code ec;
    std::filesystem::create_directories(sTargetFolder, ec);
    m_nRootFd = open(sTargetFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_nRootFd < 0) {
        return Fail(kMsgOpenFolder, sTargetFolder + ": " + std::strerror(errno));
    }
    return true;
}

bool SafeExtractor::ExtractAll(const std::string& sTargetFolder)
{
    if (!OpenTarget(sTargetFolder)) {
        return false;
    }
    const zip_int64_t nEntries = zip_get_num_entries(m_pArchive, 0);
    if (nEntries < 0) {
        return Fail(kMsgEntryCount, "");
    }
    for (zip_int64_t i = 0; i < nEntries; ++i) {
        if (!ExtractEntry(static_cast<std::uint64_t>(i))) {
            return false;
        }
    }
    return true;
}

bool SafeExtractor::ExtractEntry(std::uint64_t nIndex)
{
    const char* pName = zip_get_name(m_pArchive, nIndex, ZIP_FL_ENC_GUESS);
    if (pName == nullptr) {
        return Fail(kMsgReadEntry, zip_strerror(m_pArchive));
    }
    const std::string sName(pName);
    std::vector<std::string> vParts;
    EntryKind eKind = EntryKind::File;
    unsigned nMode = 0;
    if (!SplitEntryName(sName, vParts) || !GetEntryKind(nIndex, sName, eKind, nMode)) {
        return false;
    }
    if (eKind == EntryKind::Folder) {
        return vParts.empty() || OpenFolderChain(vParts, vParts.size()) >= 0;
    }
    if (vParts.empty()) {
        return Fail(kMsgEmptyEntry, sName);
    }
    const int nFolderFd = OpenFolderChain(vParts, vParts.size() - 1);
    if (nFolderFd < 0) {
        return false;
    }
    return WriteFileEntry(nIndex, nFolderFd, vParts.back(), nMode, sName);
}

bool SafeExtractor::SplitEntryName(const std::string& sName, std::vector<std::string>& vParts)
{
    if (sName.empty()) {
        return Fail(kMsgEmptyEntry, "");
    }
    if (IsSeparator(sName[0])) {
        return Fail(kMsgAbsoluteEntry, sName);
    }
    std::size_t nStart = 0;
    while (nStart <= sName.size()) {
        std::size_t nEnd = nStart;
        while (nEnd < sName.size() && !IsSeparator(sName[nEnd])) {
            ++nEnd;
        }
        const std::string sPart = sName.substr(nStart, nEnd - nStart);
        if (sPart == "..") {
            return Fail(kMsgParentEntry, sName);
        }
        if (!sPart.empty() && sPart != ".") {
            vParts.push_back(sPart);
        }
        nStart = nEnd + 1;
    }
    return true;
}

bool SafeExtractor::GetEntryKind(std::uint64_t nIndex, const std::string& sName,
                                 EntryKind& eKind, unsigned& nMode)
{
    zip_uint8_t nOpsys = 0;
    zip_uint32_t nAttributes = 0;
    if (zip_file_get_external_attributes(m_pArchive, nIndex, 0, &nOpsys, &nAttributes) < 0) {
        return Fail(kMsgReadEntry, sName);
    }
    eKind = IsSeparator(sName.back()) ? EntryKind::Folder : EntryKind::File;
    nMode = m_nDefaultFileMode;
    if (nOpsys != ZIP_OPSYS_UNIX) {
        return true;
    }
    const unsigned nUnixMode = nAttributes >> 16;
    const unsigned nType = nUnixMode & S_IFMT;
    if (nType == S_IFLNK) {
        return Fail(kMsgLinkEntry, sName);
    }
    if (nType == S_IFDIR) {
        eKind = EntryKind::Folder;
    } else if (nType != 0 && nType != S_IFREG) {
        return Fail(kMsgSpecialEntry, sName);
    }
    if ((nUnixMode & kPermissionBits) != 0) {
        nMode = nUnixMode & kPermissionBits;
    }
    return true;
}

void SafeExtractor::DropCachedFolder()
{
    if (m_nCachedFd >= 0) {
        close(m_nCachedFd);
    }
    m_nCachedFd = -1;
    m_sCachedFolder.clear();
}

// The descriptor of the folder made of the first nCount parts, created as
// needed; owned by the cache (valid until the next call), -1 on failure.
int SafeExtractor::OpenFolderChain(const std::vector<std::string>& vParts, std::size_t nCount)
{
    if (nCount == 0) {
        return m_nRootFd;
    }
    std::string sPath;
    for (std::size_t i = 0; i < nCount; ++i) {
        sPath += (i == 0 ? "" : "/") + vParts[i];
    }
    if (m_nCachedFd >= 0 && sPath == m_sCachedFolder) {
        return m_nCachedFd;
    }
    DropCachedFolder();
    int nFd = m_nRootFd;
    std::string sShown;
    for (std::size_t i = 0; i < nCount; ++i) {
        sShown += (i == 0 ? "" : "/") + vParts[i];
        const int nNext = OpenOrCreateFolderAt(nFd, vParts[i], sShown);
        if (nFd != m_nRootFd) {
            close(nFd);
        }
        if (nNext < 0) {
            return -1;
        }
        nFd = nNext;
    }
    m_nCachedFd = nFd;
    m_sCachedFolder = sPath;
    return nFd;
}

int SafeExtractor::OpenOrCreateFolderAt(int nParentFd, const std::string& sName,
                                        const std::string& sShown)
{
    const int nFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int nFd = openat(nParentFd, sName.c_str(), nFlags);
    if (nFd < 0 && errno == ENOENT) {
        if (mkdirat(nParentFd, sName.c_str(), kFolderMode) != 0 && errno != EEXIST) {
            Fail(kMsgCreateFolder, sShown + ": " + std::strerror(errno));
            return -1;
        }
        nFd = openat(nParentFd, sName.c_str(), nFlags);
    }
    if (nFd < 0) {
        if (errno == ELOOP || errno == ENOTDIR) {
            Fail(kMsgLinkInTarget, sShown);
        } else {
            Fail(kMsgCreateFolder, sShown + ": " + std::strerror(errno));
        }
    }
    return nFd;
}

bool SafeExtractor::WriteFileEntry(std::uint64_t nIndex, int nFolderFd, const std::string& sLeaf,
                                   unsigned nMode, const std::string& sShown)
{
    std::string sTemp;
    int nFd = -1;
    do {
        sTemp = kTempPrefix + std::to_string(getpid()) + "." + std::to_string(++m_nTempCounter);
        nFd = openat(nFolderFd, sTemp.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (nFd < 0 && errno == EEXIST);
    if (nFd < 0) {
        return Fail(kMsgCreateFile, sShown + ": " + std::strerror(errno));
    }
    bool bOk = CopyEntryData(nIndex, nFd, sShown);
    if (bOk && fchmod(nFd, nMode) != 0) {
        bOk = Fail(kMsgWriteFile, sShown + ": " + std::strerror(errno));
    }
    if (close(nFd) != 0 && bOk) {
        bOk = Fail(kMsgWriteFile, sShown + ": " + std::strerror(errno));
    }
    // rename replaces whatever has the final name, a link included, without
    // following it.
    if (bOk && renameat(nFolderFd, sTemp.c_str(), nFolderFd, sLeaf.c_str()) != 0) {
        bOk = Fail(kMsgReplaceFile, sShown + ": " + std::strerror(errno));
    }
    if (!bOk) {
        unlinkat(nFolderFd, sTemp.c_str(), 0);
    }
    return bOk;
}

bool SafeExtractor::CopyEntryData(std::uint64_t nIndex, int nFileFd, const std::string& sShown)
{
    zip_file_t* pEntry = zip_fopen_index(m_pArchive, nIndex, 0);
    if (pEntry == nullptr) {
        return Fail(kMsgReadEntry, sShown + ": " + zip_strerror(m_pArchive));
    }
    bool bOk = true;
    for (;;) {
        const zip_int64_t nRead = zip_fread(pEntry, m_vBuffer.data(), m_vBuffer.size());
        if (nRead < 0) {
            bOk = Fail(kMsgReadEntry, sShown + ": " + zip_file_strerror(pEntry));
            break;
        }
        if (nRead == 0) {
            break;
        }
        const char* pData = m_vBuffer.data();
        std::size_t nLeft = static_cast<std::size_t>(nRead);
        while (bOk && nLeft > 0) {
            const ssize_t nWritten = write(nFileFd, pData, nLeft);
            if (nWritten < 0 && errno == EINTR) {
                continue;
            }
            if (nWritten <= 0) {
                bOk = Fail(kMsgWriteFile, sShown + ": " + std::strerror(errno));
                break;
            }
            pData += nWritten;
            nLeft -= static_cast<std::size_t>(nWritten);
        }
        if (!bOk) {
            break;
        }
    }
    zip_fclose(pEntry);
    return bOk;
}

}  // namespace unzip
