#include "sysmgmt/FolderCommands.h"

#include <chrono>
#include <sstream>

#include "platform/Clock.h"
#include "platform/NarrowFiles.h"
#include "sysmgmt/LibraryFolders.h"
#include "sysmgmt/ProbeTexts.h"

namespace sysmgmt {
namespace {

using platform::narrow::EntryKind;
using platform::narrow::OpenFolder;
using Deadline = std::chrono::steady_clock::time_point;

// The folder the last busy marker was put in, for its release.
std::string g_sBusyFolder;

bool RemoveBelow(const OpenFolder& folder) {
  std::vector<std::string> names;
  if (!folder.List(names)) return false;
  bool bDone = true;
  for (const std::string& sName : names) {
    if (folder.ChildKind(sName) == EntryKind::kFolder) {
      OpenFolder child;
      bDone = child.OpenChild(folder, sName) && RemoveBelow(child) && bDone;
      child.Close();
      bDone = folder.RemoveChildFolder(sName) && bDone;
    } else {
      bDone = folder.RemoveChild(sName) && bDone;
    }
  }
  return bDone;
}

std::uint32_t RemoveTree(const std::string& sPath) {
  EntryKind nKind = platform::narrow::KindOf(sPath, false);
  if (nKind == EntryKind::kNone) return 0;
  if (nKind != EntryKind::kFolder) return platform::narrow::RemoveFile(sPath) ? 0 : kCommandFailed;
  OpenFolder folder;
  if (!folder.Open(sPath)) return kCommandFailed;
  bool bDone = RemoveBelow(folder);
  folder.Close();
  return bDone && platform::narrow::RemoveEmptyFolder(sPath) ? 0 : kCommandFailed;
}

std::uint32_t CreatePlatformFolder(const std::string& sPath) {
  std::string sLibrary = LibraryDataFolder();
  if (platform::narrow::KindOf(sLibrary, false) != EntryKind::kFolder &&
      !platform::narrow::CreateFolder(sLibrary))
    return kCommandFailed;
  return platform::narrow::CreateFolder(sPath) ? 0 : kCommandFailed;
}

std::uint32_t SwitchBusyMarker(const std::string& sArgument) {
  if (sArgument == texts::kBusyReleaseOption) {
    if (g_sBusyFolder.empty()) return 0;
    std::string sMarker = g_sBusyFolder + "/" + texts::kBusyMarkerName;
    g_sBusyFolder.clear();
    return platform::narrow::RemoveFile(sMarker) ? 0 : kCommandFailed;
  }
  std::string sFolder = sArgument;
  const std::string sInFolder = texts::kInFolderSeparator;
  if (sFolder.size() > sInFolder.size() && sFolder.compare(sFolder.size() - sInFolder.size(), sInFolder.size(), sInFolder) == 0)
    sFolder.resize(sFolder.size() - sInFolder.size());
  if (platform::narrow::KindOf(sFolder, false) != EntryKind::kFolder) return kCommandFailed;
  if (!platform::narrow::CreateNewFile(sFolder + "/" + texts::kBusyMarkerName)) return kCommandFailed;
  g_sBusyFolder = sFolder;
  return 0;
}

std::uint32_t CopyBelow(const OpenFolder& source, const std::string& sSource, const std::string& sTarget,
                        const Deadline& deadline) {
  std::vector<std::string> names;
  if (!source.List(names)) return kCommandFailed;
  std::uint32_t nResult = 0;
  for (const std::string& sName : names) {
    if (std::chrono::steady_clock::now() > deadline) return kCommandTimedOut;
    std::string sFrom = sSource + "/" + sName;
    std::string sTo = sTarget + "/" + sName;
    switch (source.ChildKind(sName)) {
      case EntryKind::kFile:
        if (!platform::narrow::CopyFileBytes(sFrom, sTo, true)) nResult = kCommandFailed;
        break;
      case EntryKind::kFolder: {
        OpenFolder child;
        if (!platform::narrow::CreateFolder(sTo) || !child.OpenChild(source, sName)) {
          nResult = kCommandFailed;
          break;
        }
        std::uint32_t nChild = CopyBelow(child, sFrom, sTo, deadline);
        if (nChild == kCommandTimedOut) return nChild;
        if (nChild) nResult = nChild;
        break;
      }
      default:  // links, devices, pipes and sockets stay where they are
        break;
    }
  }
  return nResult;
}

std::uint32_t CopyTree(const std::string& sSource, const std::string& sTarget, std::uint32_t nTimeoutMs) {
  Deadline deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(platform::ScaledMilliseconds(nTimeoutMs));
  OpenFolder source;
  if (!source.Open(sSource)) return kCommandFailed;
  if (platform::narrow::KindOf(sTarget, false) != EntryKind::kFolder) return kCommandFailed;
  return CopyBelow(source, sSource, sTarget, deadline);
}

}  // namespace

void AppendWords(FolderCommand& command, const std::string& sText) {
  command.sText += sText;
  std::istringstream words(sText);
  std::string sWord;
  while (words >> sWord) command.arguments.push_back(sWord);
}

void AppendWhole(FolderCommand& command, const std::string& sArgument) {
  command.sText += sArgument;
  command.arguments.push_back(sArgument);
}

std::uint32_t RunFolderCommand(const FolderCommand& command, std::uint32_t nTimeoutMs) {
  const std::vector<std::string>& args = command.arguments;
  if (args.empty()) return kCommandBadArguments;
  const std::string& sHelper = args[0];
  if (sHelper == texts::kHelperRemoveTree) return args.size() >= 3 ? RemoveTree(args[2]) : kCommandBadArguments;
  if (sHelper == texts::kHelperCreateFolder) return args.size() >= 3 ? CreatePlatformFolder(args[2]) : kCommandBadArguments;
  if (sHelper == texts::kHelperBusyMarker) return args.size() >= 3 ? SwitchBusyMarker(args[2]) : kCommandBadArguments;
  if (sHelper == texts::kHelperCopyTree)
    return args.size() >= 4 ? CopyTree(args[2], args[3], nTimeoutMs) : kCommandBadArguments;
  return kCommandUnknown;
}

}  // namespace sysmgmt
