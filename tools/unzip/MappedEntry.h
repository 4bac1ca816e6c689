// Inflates one large deflated entry straight into the pages of the file it
// becomes. Streamed, such an entry runs at one core's inflate speed with a
// copy into the page cache in line; here the file is given its declared size
// on disk first (fallocate, so that a full disk is an error before any byte
// and never a bus error in the middle of the data), the file and the entry's
// compressed bytes are mapped, and libdeflate inflates the whole entry in
// one call into the mapping, never past the declared size. A second thread
// faults the file's pages in ahead of the inflater, and the CRC is taken in
// pieces on several threads. The memory is the page cache's (file-backed,
// shared, reclaimable once written back), not the process's.
//
// It does not create, name, replace or remove the file: the caller gives an
// open, empty, writable descriptor and removes the file when the entry fails.
// Stored entries and filesystems without fallocate or mappings are left to
// the streamed path (NotMapped, the file still empty).
#pragma once

#include <cstdint>
#include <string>

struct libdeflate_decompressor;

namespace unzip {

struct StoredFacts;

enum class MappedResult {
    Written,     // the whole entry is in the file and its CRC holds
    NotMapped,   // nothing done here: the file is still empty
    Failed,      // sError says why; the file holds some of the data
};

class MappedInflater {
public:
    // Deflated entries of at least nFromSize bytes go into a mapping.
    explicit MappedInflater(std::uint64_t nFromSize);
    ~MappedInflater();
    MappedInflater(const MappedInflater&) = delete;
    MappedInflater& operator=(const MappedInflater&) = delete;

    bool Wants(const StoredFacts& facts) const;
    MappedResult Inflate(int nArchiveFd, std::uint64_t nDataOffset, const StoredFacts& facts, int nFd,
                         const std::string& sShown, std::string& sError);

private:
    std::uint64_t m_nFromSize;
    struct libdeflate_decompressor* m_pDecompressor = nullptr;
};

}  // namespace unzip
