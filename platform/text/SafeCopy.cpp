/*
 * Bounded copies of NUL-terminated narrow and wide text, sharing one template. Each copy is all or
 * nothing and reports its failure as an error code.
 */
#include "platform/text/SafeCopy.h"

#include <cstring>
#include <cwchar>

namespace platform {
namespace {

template <typename TChar>
int CopyBounded(TChar* pTarget, std::size_t nSize, const TChar* pSource, std::size_t nLength) {
  // Without a target, or with zero room, there is no buffer to clear.
  if (!pTarget || nSize == 0) return kCopyInvalidArgument;
  if (!pSource) {
    pTarget[0] = 0;
    return kCopyInvalidArgument;
  }
  // The count includes the NUL. For "abc", nSize 4 succeeds, while nSize 3 leaves an empty text
  // and returns 34.
  if (nLength + 1 > nSize) {
    pTarget[0] = 0;
    return kCopyOutOfRange;
  }
  // The NUL is copied with the text, so the target ends terminated.
  std::memcpy(pTarget, pSource, (nLength + 1) * sizeof(TChar));
  return 0;
}

}  // namespace

int StrCpyS(char* pTarget, std::size_t nSize, const char* pSource) {
  return CopyBounded(pTarget, nSize, pSource, pSource ? std::strlen(pSource) : 0);
}

int WcsCpyS(wchar_t* pTarget, std::size_t nSize, const wchar_t* pSource) {
  return CopyBounded(pTarget, nSize, pSource, pSource ? std::wcslen(pSource) : 0);
}

}  // namespace platform
