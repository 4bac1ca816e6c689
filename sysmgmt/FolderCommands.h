// The probe's folder commands: argument vectors of the library's own
// link-safe helpers, run in the process (never through a shell).
//
//   @remove-tree --nofollow PATH ...      removes PATH and its tree; a link is
//                                          removed itself, never followed
//   @create-folder -p PATH ...            creates PATH (and the library's
//                                          folder), 0755 exactly; a link in
//                                          their place is refused
//   @busy-marker --switch PATH/. ...      marks PATH as being filled
//   @busy-marker --switch --released      takes the marker away again
//   @copy-tree --files-folders SRC DST ... copies SRC's files and folders into
//                                          DST: links and device nodes, pipes
//                                          and sockets are passed over, so the
//                                          copy never leaves the volume; what
//                                          it makes is the owner's only
//
// Options after the paths are accepted and change nothing. A command that
// runs past its time-out (the scaled clock of platform/windows/Clock.h) is ended,
// inside a file too. The copy is bounded in total size and depth (below);
// holes in a sparse file stay holes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sysmgmt {

// Results of RunFolderCommand besides 0 (done).
constexpr std::uint32_t kCommandUnknown = 2;        // no such helper (file not found)
constexpr std::uint32_t kCommandFailed = 5;         // the helper could not do its work (access denied)
constexpr std::uint32_t kCommandBadArguments = 87;  // the argument vector is wrong (invalid parameter)
constexpr std::uint32_t kCommandTimedOut = 1460;    // ended at its time-out (timeout)
constexpr std::uint32_t kCommandTooLarge = 112;     // the copy would pass its size bound (disk full)

// The bounds of the platform folder's copy: its files' total size and its
// depth below the mode's folder. A platform folder holds flags and a few
// drivers; a volume offering more is refused rather than filling the disk.
constexpr std::uint64_t kPlatformFolderMaxBytes = 512ull * 1024 * 1024;
constexpr int kPlatformFolderMaxDepth = 32;

struct FolderCommand {
  std::string sText;                   // for the diagnostic line
  std::vector<std::string> arguments;  // what runs
};

// Appends the blank-separated words of sText to the command's arguments
// and sText to its text.
void AppendWords(FolderCommand& command, const std::string& sText);
// Appends sArgument as one argument (and to the text, as it stands).
void AppendWhole(FolderCommand& command, const std::string& sArgument);

std::uint32_t RunFolderCommand(const FolderCommand& command, std::uint32_t nTimeoutMs);

}  // namespace sysmgmt
