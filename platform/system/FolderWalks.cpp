// The walks of platform/system/FileSystem.h that reach a folder by path
// one held folder at a time: the trusted walk to the program's own data,
// the walk to an extraction target, and the path form of the tree removal.
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system/FileSystem.h"
#include "platform/system/HeldFolder.h"
#include "platform/text/TextCodec.h"
#include "platform/errors/ErrorCodes.h"
#include "platform/errors/LastError.h"

namespace platform {

namespace {

// The path's components, empty ones and "." left out.
std::vector<std::string> PathComponents(const std::string& sPath) {
  std::vector<std::string> vParts;
  std::size_t nStart = 0;
  while (nStart <= sPath.size()) {
    std::size_t nEnd = sPath.find('/', nStart);
    if (nEnd == std::string::npos) nEnd = sPath.size();
    std::string sPart = sPath.substr(nStart, nEnd - nStart);
    if (!sPart.empty() && sPart != ".") vParts.push_back(std::move(sPart));
    nStart = nEnd + 1;
  }
  return vParts;
}

// Enters the folders on the way to sPath's last folder; sName gets the last
// folder's name.
bool WalkToParent(std::string sPath, HeldFolder& cursor, std::string& sName) {
  while (sPath.size() > 1 && sPath.back() == '/') sPath.pop_back();
  const std::size_t nSlash = sPath.rfind('/');
  sName = nSlash == std::string::npos ? sPath : sPath.substr(nSlash + 1);
  if (sName.empty() || sName == "." || sName == "..") return FailWith(kErrorInvalidParameter);
  return EnterPath(nSlash == std::string::npos ? "." : nSlash == 0 ? "/" : sPath.substr(0, nSlash), cursor);
}

}  // namespace

bool EnterPath(const std::string& sPath, HeldFolder& cursor) {
  if (sPath.empty()) return FailWith(kErrorPathNotFound);
  if (!cursor.Start(sPath[0] == '/')) return false;
  for (const std::string& sPart : PathComponents(sPath)) {
    if (!cursor.Enter(sPart)) return false;
  }
  return true;
}

bool RemoveTree(const std::string& sPath, std::vector<std::string>* pMounts) {
  HeldFolder cursor;
  std::string sName;
  return WalkToParent(sPath, cursor, sName) && cursor.RemoveChildTree(sName, pMounts);
}

bool RemoveTree(const std::wstring& sPath, std::vector<std::wstring>* pMounts) {
  HeldFolder cursor;
  std::string sName;
  return WalkToParent(WideToUtf8(sPath), cursor, sName) && cursor.RemoveChildTree(Utf8ToWide(sName), pMounts);
}

namespace {

constexpr int kMaxWalkRetries = 40;  // links followed, or entries looked at again; as the kernel's link limit

bool Refuse(FolderRefusal& refusal, const std::string& sFolder, FolderTrust nTrust, std::uint32_t nOwner) {
  refusal.sFolder = Utf8ToWide(sFolder.empty() ? "/" : sFolder);
  refusal.nTrust = nTrust;
  refusal.nOwner = nOwner;
  return FailWith(kErrorAccessDenied);
}

}  // namespace

bool OpenTrustedFolder(const std::wstring& sBase, const std::wstring& sSub, unsigned nMode, HeldFolder& cursor,
                       FolderRefusal& refusal, bool bCreate) {
  refusal = FolderRefusal();
  if (sBase.empty() || sBase[0] != L'/') return FailWith(kErrorInvalidParameter);
  const std::vector<std::string> vBase = PathComponents(WideToUtf8(sBase)), vSub = PathComponents(WideToUtf8(sSub));
  for (const std::string& sPart : vSub) {
    if (sPart == "..") return FailWith(kErrorInvalidParameter);
  }
  if (!cursor.Start(true)) return false;
  std::uint32_t nOwner = 0;
  std::string sSoFar;
  FolderTrust nTrust = cursor.Trust(false, &nOwner);
  if (nTrust != FolderTrust::Trusted && !(nTrust == FolderTrust::PassThrough && !vBase.empty())) {
    return Refuse(refusal, sSoFar, nTrust, nOwner);
  }
  const std::size_t nCount = vBase.size() + vSub.size();
  for (std::size_t i = 0; i < nCount; ++i) {
    const bool bBelowBase = i >= vBase.size();
    const std::string& sPart = bBelowBase ? vSub[i - vBase.size()] : vBase[i];
    if (sPart == "..") return FailWith(kErrorInvalidParameter);
    sSoFar += "/" + sPart;
    const std::wstring sName = Utf8ToWide(sPart);
    if (cursor.ChildAttributes(sName, nullptr) == kInvalidFileAttributes && GetLastError() == kErrorFileNotFound &&
        (!bCreate || !cursor.CreateChildFolderMode(sName, nMode)) && GetLastError() != kErrorAlreadyExists) {
      return false;
    }
    if (!cursor.Enter(sName)) return false;
    nTrust = cursor.Trust(bBelowBase, &nOwner);
    // The data folder itself, and what is below it, is used, not passed.
    const bool bPassing = i + 1 < vBase.size();
    if (nTrust != FolderTrust::Trusted && !(nTrust == FolderTrust::PassThrough && bPassing)) {
      return Refuse(refusal, sSoFar, nTrust, nOwner);
    }
  }
  return true;
}

namespace {

// A link is followed only where nobody but root could have put it or can
// change it: root owns it, and root owns its folder with no write for others.
bool IsTrustedLinkAt(int nFolder, const struct stat& link) {
  struct stat folder;
  return link.st_uid == 0 && fstat(nFolder, &folder) == 0 && folder.st_uid == 0 &&
         (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

bool OpenFolderPath(const std::wstring& sPath, unsigned nMode, const std::vector<std::wstring>& vProtected,
                    HeldFolder& cursor, bool* pbProtected, bool* pbMade) {
  if (pbProtected) *pbProtected = false;
  // Whether the folder entered last was made by this walk.
  bool bJustMade = false, bEnteredMade = false;
  if (sPath.empty()) return FailWith(kErrorPathNotFound);
  std::deque<std::string> parts;
  for (std::string& sPart : PathComponents(WideToUtf8(sPath))) parts.push_back(std::move(sPart));
  if (!cursor.Start(sPath[0] == L'/')) return false;
  int nHops = 0, nRetries = 0;
  while (!parts.empty()) {
    const std::string sName = parts.front();
    parts.pop_front();
    const std::wstring sWide = Utf8ToWide(sName);
    if (sName == "..") {
      if (!cursor.Enter(sWide)) return false;
      bEnteredMade = bJustMade = false;
      continue;
    }
    struct stat st;
    if (fstatat(cursor.Descriptor(), sName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return FailFromErrno();
      if (cursor.IsAtOrBelowAny(vProtected)) {
        if (pbProtected) *pbProtected = true;
        return FailWith(kErrorAccessDenied);
      }
      bJustMade = cursor.CreateChildFolderMode(sWide, nMode);
      if (!bJustMade && GetLastError() != kErrorAlreadyExists) return false;
      if (++nRetries > kMaxWalkRetries) return FailWith(kErrorCantResolveFilename);
      parts.push_front(sName);  // looked at again, as whatever stands there now
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      bJustMade = false;
      if (!IsTrustedLinkAt(cursor.Descriptor(), st) || ++nHops > kMaxWalkRetries) {
        return FailWith(kErrorCantResolveFilename);
      }
      std::vector<char> buffer(4096);
      const ssize_t nLength = readlinkat(cursor.Descriptor(), sName.c_str(), buffer.data(), buffer.size());
      if (nLength <= 0 || static_cast<std::size_t>(nLength) >= buffer.size())
        return FailWith(kErrorCantResolveFilename);
      const std::string sTarget(buffer.data(), static_cast<std::size_t>(nLength));
      std::vector<std::string> vTarget = PathComponents(sTarget);
      parts.insert(parts.begin(), vTarget.begin(), vTarget.end());
      if (sTarget[0] == '/' && !cursor.Start(true)) return false;
      continue;
    }
    if (!S_ISDIR(st.st_mode)) return FailWith(kErrorDirectory);
    if (!cursor.Enter(sWide)) {
      // Swapped for a link since it was looked at: looked at again.
      if (GetLastError() != kErrorCantResolveFilename || ++nRetries > kMaxWalkRetries) return false;
      parts.push_front(sName);
      continue;
    }
    bEnteredMade = bJustMade;
    bJustMade = false;
  }
  if (pbMade) *pbMade = bEnteredMade;
  return true;
}

}  // namespace platform
