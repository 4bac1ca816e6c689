// Extracts every entry of one zip archive into one folder without ever
// writing outside it, on several cores.
//
// The archive may sit behind other data (a package file: program image,
// resource block, then the zip with its offsets adjusted to the whole file);
// it is found from its end records, zip64 ones included. Every entry is
// checked (EntryRules.h) before anything is created, so a refused entry
// leaves the target untouched, and the sum of the files' declared sizes must
// fit the target's free space. Our own reading of the central directory is
// the only index: one compact table (an entry's storage facts, its folder
// and its last name component in one shared arena), built once and read by
// every worker; data is read with pread from the one descriptor of the
// archive and inflated with zlib. Then the folders are created once, walked
// with openat and O_NOFOLLOW from the target down so that a link planted in
// the target cannot redirect a write, and the files are shared out among
// workers in runs of neighbouring entries. A file is created on its final
// name with O_EXCL; only when that name exists is it written to a fresh
// temporary name and renamed over it, so an existing file, or a link of that
// name, is replaced and never written through. When an entry name occurs
// twice the later one is the one written, as it would be one after the
// other. The first failure in any worker stops the others and is the one
// reported.
//
// It does not restore time stamps, owners or folder modes; of a file's mode it
// restores the permission bits stored by a Unix zipper (executable bits
// included).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace unzip {

class SafeExtractor {
public:
    SafeExtractor();
    ~SafeExtractor();
    SafeExtractor(const SafeExtractor&) = delete;
    SafeExtractor& operator=(const SafeExtractor&) = delete;

    // Each returns false with GetError set to a one-line reason.
    bool OpenArchive(const std::string& sArchivePath);
    // nWorkers 0: chosen from the cores and the memory budget.
    bool ExtractAll(const std::string& sTargetFolder, unsigned nWorkers);
    const std::string& GetError() const { return m_sError; }

    // One file to write: 48 bytes, its name's last component in the arena.
    struct FileEntry {
        std::uint64_t nDataOffset;
        std::uint64_t nCompressedSize;
        std::uint64_t nSize;
        std::uint32_t nCrc;
        std::uint32_t nFolder;      // into m_vFolders
        std::uint32_t nLeaf;        // into m_vLeaves
        std::uint16_t nLeafLength;
        std::uint16_t nMode;
        std::uint16_t nMethod;
        bool bSkip;                 // a later entry has the same name
    };

private:
    class Worker;

    bool PlanEntries();
    bool OpenTarget(const std::string& sTargetFolder);
    bool CheckFreeSpace();
    bool CreateFolders();
    bool ExtractFiles(unsigned nWorkers);
    void DropDuplicates();
    std::string NameOfEntry(std::uint64_t nEntry) const;
    bool Fail(const std::string& sError);

    int m_nArchiveFd;
    std::uint64_t m_nArchiveSize;
    int m_nRootFd;
    unsigned m_nDefaultFileMode;     // 0666 less the process's umask
    unsigned m_nUmask;
    std::uint64_t m_nDirectoryOffset;
    std::uint64_t m_nDirectorySize;
    std::uint64_t m_nEntryCount;
    std::vector<std::string> m_vFolders;   // below the root, '/'-joined, parents first
    std::vector<FileEntry> m_vFiles;
    std::vector<char> m_vLeaves;
    std::string m_sError;
};

}  // namespace unzip
