/*
 * Implements SHA-256 over x86 SHA extension instructions, with an interleaved path that compresses
 * two independent streams in one pass. Sha256Begin, Sha256Add or Sha256AddTwo, and Sha256End share
 * a Sha256State. That state keeps the running hash words, the total byte count and a partial block
 * of fewer than 64 bytes. Whole blocks go to CompressBlocks, directly from the caller's buffer
 * where possible. Every entry that compresses needs HaveSha256Instructions to be true first.
 */
#include "platform/packagefile/Sha256Lanes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
// Without this macro CompressOne aborts and HaveSha256Instructions returns false, so only x86
// builds can hash here.
#define UPDPKG_SHA256_LANES 1
#endif

namespace platform {
namespace {

constexpr std::uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

#ifdef UPDPKG_SHA256_LANES

alignas(16) constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// The rounds instruction keeps the eight words as two registers, A B E F
// and C D G H; a run of blocks converts once at each end.
template <int kLanes>
__attribute__((target("sha,ssse3,sse4.1"))) void CompressBlocks(std::uint32_t* const pState[kLanes],
                                                                const unsigned char* const pData[kLanes],
                                                                std::size_t nBlocks) {
  // With _mm_shuffle_epi8 this reverses the bytes inside each 32-bit word, so message words are
  // read big-endian.
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i abef[kLanes], cdgh[kLanes];
  const unsigned char* pAt[kLanes];
  for (int j = 0; j < kLanes; ++j) {
    // The state is kept as h[0..7]; these shuffles repack it into the ABEF and CDGH register
    // halves that sha256rnds2 works on, and the loop at the end undoes this.
    const __m128i dcba = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pState[j])), 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pState[j] + 4)), 0x1B);
    abef[j] = _mm_alignr_epi8(dcba, efgh, 8);
    cdgh[j] = _mm_blend_epi16(efgh, dcba, 0xF0);
    pAt[j] = pData[j];
  }
  for (; nBlocks > 0; --nBlocks) {
    // The block's starting values are saved to be added back after its 64 rounds.
    __m128i abefStart[kLanes], cdghStart[kLanes], words[kLanes][4];
    for (int j = 0; j < kLanes; ++j) {
      abefStart[j] = abef[j];
      cdghStart[j] = cdgh[j];
      for (int i = 0; i < 4; ++i) {
        words[j][i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pAt[j] + 16 * i)), byteSwap);
      }
    }
    // Four rounds a step; the lanes' instructions interleave so each
    // lane's wait on its last round is spent on the other's.
#pragma GCC unroll 16
    for (int nStep = 0; nStep < 16; ++nStep) {
      const __m128i round = _mm_load_si128(reinterpret_cast<const __m128i*>(kRound + 4 * nStep));
      __m128i message[kLanes];
      for (int j = 0; j < kLanes; ++j) {
        // words is a ring of four registers indexed by nStep & 3; step nStep uses schedule words
        // 4*nStep to 4*nStep+3 plus the matching four round constants.
        message[j] = _mm_add_epi32(words[j][nStep & 3], round);
        // Each sha256rnds2 runs two rounds on the low two words of message; the 0x0E shuffle below
        // moves the upper two down for the next pair.
        cdgh[j] = _mm_sha256rnds2_epu32(cdgh[j], abef[j], message[j]);
      }
      for (int j = 0; j < kLanes; ++j) {
        abef[j] = _mm_sha256rnds2_epu32(abef[j], cdgh[j], _mm_shuffle_epi32(message[j], 0x0E));
      }
      // Steps 12 to 15 consume words 48 to 63, which are already computed, so no further schedule
      // is built.
      if (nStep < 12) {
        // The schedule's next four words, in the slot of the four used up.
        for (int j = 0; j < kLanes; ++j) {
          __m128i* w = words[j];
          // msg1, the 4-byte align and msg2 combine the previous sixteen words into the next four,
          // which overwrite the slot just consumed.
          const __m128i partial = _mm_add_epi32(_mm_sha256msg1_epu32(w[nStep & 3], w[(nStep + 1) & 3]),
                                                _mm_alignr_epi8(w[(nStep + 3) & 3], w[(nStep + 2) & 3], 4));
          w[nStep & 3] = _mm_sha256msg2_epu32(partial, w[(nStep + 3) & 3]);
        }
      }
    }
    for (int j = 0; j < kLanes; ++j) {
      abef[j] = _mm_add_epi32(abef[j], abefStart[j]);
      cdgh[j] = _mm_add_epi32(cdgh[j], cdghStart[j]);
      // Each lane advances one 64-byte block, so every data pointer must cover nBlocks * 64
      // readable bytes.
      pAt[j] += 64;
    }
  }
  for (int j = 0; j < kLanes; ++j) {
    const __m128i feba = _mm_shuffle_epi32(abef[j], 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh[j], 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pState[j]), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pState[j] + 4), _mm_alignr_epi8(dchg, feba, 8));
  }
}

void CompressOne(std::uint32_t* pState, const unsigned char* pData, std::size_t nBlocks) {
  // Zero blocks return early and skip the state repacking.
  if (nBlocks == 0) return;
  std::uint32_t* const states[1] = {pState};
  const unsigned char* const data[1] = {pData};
  CompressBlocks<1>(states, data, nBlocks);
}

#else

void CompressOne(std::uint32_t*, const unsigned char*, std::size_t) { std::abort(); }

#endif

}  // namespace

bool HaveSha256Instructions() {
#ifdef UPDPKG_SHA256_LANES
  // The CPUID probe runs once and is cached. It needs SSSE3 and SSE4.1 from leaf 1 ECX and SHA
  // from leaf 7 EBX.
  static const bool bHave = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool bSsse3 = (c & bit_SSSE3) != 0, bSse41 = (c & bit_SSE4_1) != 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return bSsse3 && bSse41 && (b & bit_SHA) != 0;
  }();
  return bHave;
#else
  return false;
#endif
}

void Sha256Begin(Sha256State& state) {
  std::memcpy(state.h, kInitial, sizeof state.h);
  state.nBytes = 0;
  state.nTail = 0;
}

void Sha256Add(Sha256State& state, const unsigned char* pData, std::size_t nSize) {
  // The count includes every byte fed, buffered or not, because Sha256End needs the total length.
  state.nBytes += nSize;
  // A partial tail is topped up first; if it is still short of 64 bytes, the call ends with the
  // input held there.
  if (state.nTail != 0) {
    const std::size_t nTake = std::min(sizeof state.tail - state.nTail, nSize);
    std::memcpy(state.tail + state.nTail, pData, nTake);
    state.nTail += nTake;
    pData += nTake;
    nSize -= nTake;
    if (state.nTail < sizeof state.tail) return;
    CompressOne(state.h, state.tail, 1);
    state.nTail = 0;
  }
  // Whole blocks are hashed straight from pData and the remainder is buffered. For example, an
  // empty tail and nSize 150 give 2 blocks and 22 buffered bytes.
  const std::size_t nBlocks = nSize / 64;
  CompressOne(state.h, pData, nBlocks);
  state.nTail = nSize - nBlocks * 64;
  std::memcpy(state.tail, pData + nBlocks * 64, state.nTail);
}

void Sha256AddTwo(Sha256State& a, const unsigned char* pA, Sha256State& b, const unsigned char* pB, std::size_t nSize) {
#ifdef UPDPKG_SHA256_LANES
  // Both lanes must start on a block boundary, so buffered bytes in either state send all input
  // through Sha256Add. Bytes left under 64 go that way too.
  if (a.nTail == 0 && b.nTail == 0 && nSize >= 64) {
    const std::size_t nBlocks = nSize / 64;
    std::uint32_t* const states[2] = {a.h, b.h};
    const unsigned char* const data[2] = {pA, pB};
    CompressBlocks<2>(states, data, nBlocks);
    a.nBytes += nBlocks * 64;
    b.nBytes += nBlocks * 64;
    pA += nBlocks * 64;
    pB += nBlocks * 64;
    nSize -= nBlocks * 64;
  }
#endif
  Sha256Add(a, pA, nSize);
  Sha256Add(b, pB, nSize);
}

void Sha256End(Sha256State& state, unsigned char digest[32]) {
  const std::uint64_t nBits = state.nBytes * 8;
  // The marker byte goes in. Past offset 56 there is no room for the 8-byte length, so an extra
  // zero-filled block is compressed. For example, nTail 60 becomes 61 and needs two final blocks.
  state.tail[state.nTail++] = 0x80;
  if (state.nTail > 56) {
    std::memset(state.tail + state.nTail, 0, sizeof state.tail - state.nTail);
    CompressOne(state.h, state.tail, 1);
    state.nTail = 0;
  }
  std::memset(state.tail + state.nTail, 0, 56 - state.nTail);
  // The bit count fills the last 8 bytes most significant first.
  for (int i = 0; i < 8; ++i) state.tail[63 - i] = static_cast<unsigned char>(nBits >> (8 * i));
  CompressOne(state.h, state.tail, 1);
  state.nTail = 0;
  // The digest is the eight hash words written big-endian.
  for (int i = 0; i < 8; ++i) {
    for (int k = 0; k < 4; ++k) digest[4 * i + k] = static_cast<unsigned char>(state.h[i] >> (24 - 8 * k));
  }
}

}  // namespace platform
