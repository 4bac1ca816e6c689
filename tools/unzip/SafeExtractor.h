// Extracts every entry of one zip archive into one folder without ever
// writing outside it, on several cores.
//
// The archive may sit behind other data (a package file: program image,
// resource block, then the zip with its offsets adjusted to the whole file);
// it is found from its end records, zip64 ones included. Every entry is
// checked (EntryRules.h) before anything is created, so a refused entry
// leaves the target untouched. Then the folders are created once, walked with
// openat and O_NOFOLLOW from the target down so that a link planted in the
// target cannot redirect a write, and the files are shared out among workers
// in runs of neighbouring entries, each worker with its own libzip handle.
// A file is written to a fresh temporary name (O_EXCL) and renamed over its
// final name, so an existing file, or a link of that name, is replaced and
// never written through. When an entry name occurs twice the later one is
// the one written, as it would be one after the other. The first failure in
// any worker stops the others and is the one reported.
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
    // nWorkers 0: one per core this process may run on.
    bool ExtractAll(const std::string& sTargetFolder, unsigned nWorkers);
    const std::string& GetError() const { return m_sError; }

    // One file to write, small enough to hold for every entry of a large archive.
    struct FileJob {
        std::uint64_t nIndex;
        std::uint64_t nSize;
        std::uint64_t nCompressedSize;
        std::uint64_t nLocalOffset;
        std::uint32_t nCrc;
        std::uint16_t nMethod;
        std::uint32_t nFolder;   // into m_vFolders
        unsigned nMode;
        std::string sLeaf;
    };

private:
    class Worker;

    bool PlanEntries();
    bool OpenTarget(const std::string& sTargetFolder);
    bool CreateFolders();
    bool ExtractFiles(unsigned nWorkers);
    bool Fail(const std::string& sError);

    int m_nArchiveFd;
    std::uint64_t m_nArchiveSize;
    struct zip* m_pArchive;
    int m_nRootFd;
    unsigned m_nDefaultFileMode;     // 0666 less the process's umask
    unsigned m_nUmask;
    std::vector<std::string> m_vFolders;   // below the root, '/'-joined, parents first
    std::vector<FileJob> m_vFiles;
    std::string m_sError;
};

}  // namespace unzip
