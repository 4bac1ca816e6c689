#include "sysmgmt/FolderCommands.h"

#include "platform/windows/Clock.h"
#include "platform/errors/ErrorCodes.h"
#include "platform/errors/LastError.h"
#include "platform/system/FileSystem.h"
#include "platform/system/HeldFolder.h"
#include "platform/text/TextCodec.h"
#include "platform/text/TextPieces.h"
#include "sysmgmt/LibraryFolders.h"
#include "sysmgmt/ProbeTexts.h"

namespace sysmgmt {
namespace {

using platform::EntryKind;
using platform::HeldFolder;

// The folder the last busy marker was put in, for its release.
std::string g_sBusyFolder;

std::uint32_t RemoveTree(const std::string& sPath) {
  // A link in the folder's place is refused: removing by path could follow
  // it. Nothing there is done.
  const EntryKind nKind = platform::KindOf(sPath, false);
  if (nKind == EntryKind::kNone) return 0;
  if (nKind != EntryKind::kFolder) return kCommandFailed;
  return platform::RemoveTree(sPath) ? 0 : kCommandFailed;
}

std::uint32_t CreatePlatformFolder(const std::string& sPath) {
  // Made with exact modes in the held library folder, whatever the umask:
  // a folder others may write to would let them swap what the run reads.
  HeldFolder library;
  if (!OpenLibraryFolder(library, true)) return kCommandFailed;
  const std::string sLibrary = LibraryDataFolder() + "/";
  if (sPath.compare(0, sLibrary.size(), sLibrary) != 0 || sPath.find('/', sLibrary.size()) != std::string::npos)
    return kCommandFailed;
  return library.CreateChildFolderMode(sPath.substr(sLibrary.size()), 0755) ? 0 : kCommandFailed;
}

std::uint32_t SwitchBusyMarker(const std::string& sArgument) {
  if (sArgument == texts::kBusyReleaseOption) {
    if (g_sBusyFolder.empty()) return 0;
    std::string sMarker = g_sBusyFolder + "/" + texts::kBusyMarkerName;
    g_sBusyFolder.clear();
    return platform::RemoveFile(sMarker) ? 0 : kCommandFailed;
  }
  std::string sFolder = sArgument;
  const std::string sInFolder = texts::kInFolderSeparator;
  if (sFolder.size() > sInFolder.size() &&
      sFolder.compare(sFolder.size() - sInFolder.size(), sInFolder.size(), sInFolder) == 0)
    sFolder.resize(sFolder.size() - sInFolder.size());
  if (platform::KindOf(sFolder, false) != EntryKind::kFolder) return kCommandFailed;
  if (!platform::CreateEmptyFile(sFolder + "/" + texts::kBusyMarkerName)) return kCommandFailed;
  g_sBusyFolder = sFolder;
  return 0;
}

// The files of source are copied into target as new owner-only files, and
// its folders made owner-only and copied in turn, within the bounds of the
// whole copy. Whatever else an entry was when listed, only a regular file
// when opened is copied: links, devices, pipes and sockets stay where they
// are.
std::uint32_t CopyBelow(const HeldFolder& source, const HeldFolder& target, platform::CopyBounds& bounds, int nDepth) {
  if (nDepth > kPlatformFolderMaxDepth) return kCommandFailed;
  std::vector<std::string> names;
  if (!source.List(names)) return kCommandFailed;
  for (const std::string& sName : names) {
    if (platform::SteadyMilliseconds() >= bounds.nDeadlineMs) return kCommandTimedOut;
    if (source.ChildKind(sName) == EntryKind::kFolder) {
      HeldFolder sourceChild, targetChild;
      // Opened without following: a folder swapped for a link fails here.
      if (!sourceChild.OpenInside(source, sName)) return kCommandFailed;
      if (!target.CreateChildFolderMode(sName, 0700) || !targetChild.OpenInside(target, sName)) return kCommandFailed;
      const std::uint32_t nChild = CopyBelow(sourceChild, targetChild, bounds, nDepth + 1);
      if (nChild) return nChild;
      continue;
    }
    if (source.CopyFileTo(sName, target, sName, 0600, &bounds)) continue;
    switch (platform::GetLastError()) {
      case platform::kErrorBadFileType:
        break;
      case platform::kErrorTimeout:
        return kCommandTimedOut;
      case platform::kErrorFileTooLarge:
        return kCommandTooLarge;
      default:
        return kCommandFailed;
    }
  }
  return 0;
}

std::uint32_t CopyTree(const std::string& sSource, const std::string& sTarget, std::uint32_t nTimeoutMs) {
  platform::CopyBounds bounds;
  bounds.nBytesLeft = kPlatformFolderMaxBytes;
  bounds.nDeadlineMs = platform::SteadyMilliseconds() + platform::ScaledMilliseconds(nTimeoutMs);
  HeldFolder source, target;
  if (!source.Open(sSource) || !target.Open(sTarget)) return kCommandFailed;
  return CopyBelow(source, target, bounds, 0);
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
  if (sHelper == texts::kHelperCreateFolder)
    return args.size() >= 3 ? CreatePlatformFolder(args[2]) : kCommandBadArguments;
  if (sHelper == texts::kHelperBusyMarker) return args.size() >= 3 ? SwitchBusyMarker(args[2]) : kCommandBadArguments;
  if (sHelper == texts::kHelperCopyTree)
    return args.size() >= 4 ? CopyTree(args[2], args[3], nTimeoutMs) : kCommandBadArguments;
  return kCommandUnknown;
}

}  // namespace sysmgmt
