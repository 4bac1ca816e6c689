/*
 * Lexical path editing on caller buffers. PathAppend joins its two parts and then canonicalises
 * the result. PathRemoveExtension finds the last component through PathFindFileName and cuts its
 * extension. PathRemoveFileSpec cuts the last component directly. None of them touches the file
 * system.
 */
#include "platform/text/ShellPath.h"

#include <cwchar>
#include <string>
#include <vector>

namespace platform {
namespace {

// "." dropped, ".." taking back one named component (never above the root).
std::wstring Canonicalize(const std::wstring& sPath) {
  bool bAbsolute = !sPath.empty() && sPath[0] == L'/';
  // A lone "/" has size 1, so it never counts as trailing.
  bool bTrailing = sPath.size() > 1 && sPath.back() == L'/';
  std::vector<std::wstring> parts;
  std::size_t nPos = 0;
  // The loop also runs at nPos == size, so the last part is taken. Empty parts from doubled
  // slashes are dropped.
  while (nPos <= sPath.size()) {
    std::size_t nEnd = sPath.find(L'/', nPos);
    if (nEnd == std::wstring::npos) nEnd = sPath.size();
    std::wstring sPart = sPath.substr(nPos, nEnd - nPos);
    if (sPart == L"..") {
      // In a relative path an unmatched ".." is kept: "a/../../b" gives "../b". In an absolute
      // path it is dropped: "/../b" gives "/b".
      if (!parts.empty() && parts.back() != L"..")
        parts.pop_back();
      else if (!bAbsolute)
        parts.push_back(sPart);
    } else if (!sPart.empty() && sPart != L".") {
      parts.push_back(sPart);
    }
    nPos = nEnd + 1;
  }
  std::wstring sResult = bAbsolute ? L"/" : L"";
  for (std::size_t i = 0; i < parts.size(); ++i) sResult += (i ? L"/" : L"") + parts[i];
  if (bTrailing && !parts.empty()) sResult += L'/';
  return sResult;
}

}  // namespace

bool PathAppend(wchar_t* pPath, const wchar_t* pMore) {
  if (!pPath || !pMore) return false;
  std::wstring sPath(pPath);
  while (*pMore == L'/') ++pMore;
  // An empty pMore, or one made only of slashes, adds nothing, but the path is still
  // canonicalised.
  if (*pMore) {
    if (!sPath.empty() && sPath.back() != L'/') sPath += L'/';
    sPath += pMore;
  }
  std::wstring sResult = Canonicalize(sPath);
  std::wmemcpy(pPath, sResult.c_str(), sResult.size() + 1);  // never longer than the input
  return true;
}

const wchar_t* PathFindFileName(const wchar_t* pPath) {
  const wchar_t* pName = pPath;
  for (const wchar_t* p = pPath; *p; ++p) {
    // Only a slash followed by something other than a slash starts a component. So "/a/b/" yields
    // "b/", and "/" yields "/" itself.
    if (*p == L'/' && p[1] && p[1] != L'/') pName = p + 1;
  }
  return pName;
}

void PathRemoveExtension(wchar_t* pPath) {
  if (!pPath) return;
  wchar_t* pName = const_cast<wchar_t*>(PathFindFileName(pPath));
  // The name begins with a slash only when no component follows one, as in "/" or "//".
  if (*pName == L'/') return;
  wchar_t* pDot = std::wcsrchr(pName, L'.');
  // pDot != pName keeps ".bashrc" whole. The slash check leaves "b.d/" alone, because its dot lies
  // before the trailing separator.
  if (pDot && pDot != pName && !std::wcschr(pDot, L'/')) *pDot = L'\0';
}

bool PathRemoveFileSpec(wchar_t* pPath) {
  if (!pPath) return false;
  std::size_t nLength = std::wcslen(pPath);
  // "/a/b/" becomes "/a/b", and "/" alone is not cut.
  if (nLength > 1 && pPath[nLength - 1] == L'/') {
    pPath[nLength - 1] = L'\0';
    return true;
  }
  const wchar_t* pSlash = std::wcsrchr(pPath, L'/');
  if (!pSlash) return false;
  std::size_t nCut = static_cast<std::size_t>(pSlash - pPath);
  // "/a" becomes "/".
  if (nCut == 0) nCut = 1;  // keep the root
  // This is reached only by "/", where nCut 1 equals the length and nothing is removed.
  if (nCut >= nLength) return false;
  pPath[nCut] = L'\0';
  return true;
}

}  // namespace platform
