// SHA-256 on the processor's SHA instructions, for the package digest's
// pieces. Each round of a block waits on the round before, so one stream
// leaves the SHA unit idle most of the time; two pieces fed side by side
// fill it (on an 8-core Xeon here: 2.1 GB/s a core, against 1.5 for one
// stream and 1.15 for the library's hash, which calls its block function
// once a block). Where the processor has no SHA instructions the digest
// keeps to the library (HaveSha256Instructions says which).
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// One running hash. Begin it, feed it, end it; a state is plain data.
struct Sha256State {
  std::uint32_t h[8];
  std::uint64_t nBytes;
  unsigned char tail[64];
  std::size_t nTail;
};

// True when this processor runs the SHA, SSSE3 and SSE4.1 instructions
// the functions below are made of; they must not be called otherwise.
bool HaveSha256Instructions();

void Sha256Begin(Sha256State& state);
void Sha256Add(Sha256State& state, const unsigned char* pData, std::size_t nSize);
// Feeds nSize bytes to each of two states at once: pA to a, pB to b.
void Sha256AddTwo(Sha256State& a, const unsigned char* pA, Sha256State& b, const unsigned char* pB, std::size_t nSize);
void Sha256End(Sha256State& state, unsigned char digest[32]);

}  // namespace platform
