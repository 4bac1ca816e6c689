// Extracts every entry of one zip archive into one folder without ever
// writing outside it.
//
// The archive may sit behind other data (a package file: program image,
// resource block, then the zip with its offsets adjusted to the whole file);
// libzip finds it from the end record. Entry names are checked before anything
// is created: absolute names, '..' components and symbolic links are refused.
// Folders are walked with openat and O_NOFOLLOW from the target folder down, so
// a link planted in the target cannot redirect a write; a file is written to a
// fresh temporary name (O_EXCL) and renamed over its final name, so an existing
// file, or a link of that name, is replaced and never written through. Data is
// streamed through one fixed buffer.
//
// It does not restore time stamps, owners or folder modes; of a file's mode it
// restores the permission bits stored by a Unix zipper (executable bits
// included).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct zip;

namespace unzip {

class SafeExtractor {
public:
    SafeExtractor();
    ~SafeExtractor();
    SafeExtractor(const SafeExtractor&) = delete;
    SafeExtractor& operator=(const SafeExtractor&) = delete;

    // Each returns false with GetError set to a one-line reason.
    bool OpenArchive(const std::string& sArchivePath);
    bool ExtractAll(const std::string& sTargetFolder);
    const std::string& GetError() const { return m_sError; }

private:
    enum class EntryKind { File, Folder };

    bool OpenTarget(const std::string& sTargetFolder);
    bool ExtractEntry(std::uint64_t nIndex);
    bool SplitEntryName(const std::string& sName, std::vector<std::string>& vParts);
    bool GetEntryKind(std::uint64_t nIndex, const std::string& sName, EntryKind& eKind,
                      unsigned& nMode);
    int OpenFolderChain(const std::vector<std::string>& vParts, std::size_t nCount);
    int OpenOrCreateFolderAt(int nParentFd, const std::string& sName, const std::string& sShown);
    bool WriteFileEntry(std::uint64_t nIndex, int nFolderFd, const std::string& sLeaf,
                        unsigned nMode, const std::string& sShown);
    bool CopyEntryData(std::uint64_t nIndex, int nFileFd, const std::string& sShown);
    void DropCachedFolder();
    bool Fail(const char* pWhat, const std::string& sDetail);

    struct zip* m_pArchive;
    int m_nRootFd;
    int m_nCachedFd;                 // the folder of the previous entry
    std::string m_sCachedFolder;     // its path below the root, '/'-joined
    unsigned m_nDefaultFileMode;     // 0666 less the process's umask
    unsigned m_nTempCounter;
    std::vector<char> m_vBuffer;
    std::string m_sError;
};

}  // namespace unzip
