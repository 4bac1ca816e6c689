#include "sysmgmt/FolderCommands.h"


#include "platform/windows/Clock.h"
#include "platform/system/FileSystem.h"
#include "platform/system/HeldFolder.h"
#include "platform/system/NarrowFiles.h"
#include "platform/text/TextCodec.h"
#include "platform/text/TextPieces.h"
#include "sysmgmt/LibraryFolders.h"
#include "sysmgmt/ProbeTexts.h"

namespace sysmgmt {
namespace {

using platform::narrow::EntryKind;
using platform::narrow::OpenFolder;

// The folder the last busy marker was put in, for its release.
std::string g_sBusyFolder;

std::uint32_t RemoveTree(const std::string& sPath) {
  // A link in the folder's place is refused: removing by path could follow
  // it. Nothing there is done.
  const EntryKind nKind = platform::narrow::KindOf(sPath, false);
  if (nKind == EntryKind::kNone) return 0;
  if (nKind != EntryKind::kFolder) return kCommandFailed;
  return platform::RemoveTree(platform::Utf8ToWide(sPath)) ? 0 : kCommandFailed;
}

std::uint32_t CreatePlatformFolder(const std::string& sPath) {
  // Made with exact modes in the held library folder, whatever the umask:
  // a folder others may write to would let them swap what the run reads.
  platform::HeldFolder library;
  if (!OpenLibraryFolder(library, true)) return kCommandFailed;
  const std::string sLibrary = LibraryDataFolder() + "/";
  if (sPath.compare(0, sLibrary.size(), sLibrary) != 0 || sPath.find('/', sLibrary.size()) != std::string::npos)
    return kCommandFailed;
  return library.CreateChildFolderMode(platform::Utf8ToWide(sPath.substr(sLibrary.size())), 0755) ? 0 : kCommandFailed;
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

struct CopyLimits {
  std::uint64_t nDeadlineMs = 0;
  std::uint64_t nBytesLeft = kPlatformFolderMaxBytes;
};

std::uint32_t CopyBelow(const OpenFolder& source, const OpenFolder& target, CopyLimits& limits, int nDepth) {
  if (nDepth > kPlatformFolderMaxDepth) return kCommandFailed;
  std::vector<std::string> names;
  if (!source.List(names)) return kCommandFailed;
  for (const std::string& sName : names) {
    if (platform::narrow::SteadyMilliseconds() >= limits.nDeadlineMs) return kCommandTimedOut;
    if (source.ChildKind(sName) == EntryKind::kFolder) {
      OpenFolder sourceChild, targetChild;
      // Opened without following: a folder swapped for a link fails here.
      if (!sourceChild.OpenChild(source, sName)) return kCommandFailed;
      if (!target.CreateChildFolder(sName) || !targetChild.OpenChild(target, sName)) return kCommandFailed;
      std::uint32_t nChild = CopyBelow(sourceChild, targetChild, limits, nDepth + 1);
      if (nChild) return nChild;
      continue;
    }
    // Whatever else it was when listed, only a regular file when opened is
    // copied: links, devices, pipes and sockets stay where they are.
    std::uint64_t nCopied = 0;
    switch (platform::narrow::CopyChildFile(source, sName, target, limits.nBytesLeft, limits.nDeadlineMs, nCopied)) {
      case platform::narrow::ChildCopy::kCopied:
        limits.nBytesLeft -= nCopied;
        break;
      case platform::narrow::ChildCopy::kNotAFile:
        break;
      case platform::narrow::ChildCopy::kTimedOut:
        return kCommandTimedOut;
      case platform::narrow::ChildCopy::kTooLarge:
        return kCommandTooLarge;
      case platform::narrow::ChildCopy::kFailed:
        return kCommandFailed;
    }
  }
  return 0;
}

std::uint32_t CopyTree(const std::string& sSource, const std::string& sTarget, std::uint32_t nTimeoutMs) {
  CopyLimits limits;
  limits.nDeadlineMs = platform::narrow::SteadyMilliseconds() + platform::ScaledMilliseconds(nTimeoutMs);
  OpenFolder source, target;
  if (!source.Open(sSource) || !target.Open(sTarget)) return kCommandFailed;
  return CopyBelow(source, target, limits, 0);
}

}  // namespace

void AppendWords(FolderCommand& command, const std::string& sText) {
  command.sText += sText;
  for (std::string& sWord : platform::SplitWords(sText)) command.arguments.push_back(std::move(sWord));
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
