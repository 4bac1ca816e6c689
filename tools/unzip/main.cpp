// updpkg-unzip: extracts the payload zip of a package file into a folder.
// The command line is "[-o] [-j N] ARCHIVE -d FOLDER" (see UnzipTexts.h for
// why the first word may also arrive as the program name).
#include "CreatedList.h"
#include "FileWriter.h"
#include "SafeExtractor.h"
#include "UnzipExitCodes.h"
#include "UnzipTexts.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Arguments {
  std::string sArchive;
  std::string sFolder;
  bool bFolderGiven = false;
  bool bHelp = false;
  unsigned nWorkers = 0;  // 0: the extractor chooses
};

// The program's own name for its messages: argv[0]'s last component, unless
// that is no name (empty, or the "-o" the runner may put in its place).
std::string ToolName(const char* pArgv0) {
  std::string sName = pArgv0 != nullptr ? pArgv0 : "";
  const std::size_t nSlash = sName.rfind('/');
  if (nSlash != std::string::npos) {
    sName.erase(0, nSlash + 1);
  }
  return sName.empty() || sName[0] == '-' ? unzip::kToolName : sName;
}

int ReportFailure(const std::string& sTool, const std::string& sMessage, int nExitCode) {
  std::fprintf(stderr, "%s: %s\n", sTool.c_str(), sMessage.c_str());
  return nExitCode;
}

bool ParseWorkers(const char* pText, unsigned& nWorkers) {
  char* pEnd = nullptr;
  const unsigned long nValue = std::strtoul(pText, &pEnd, 10);
  if (pEnd == pText || *pEnd != '\0' || pText[0] == '-' || nValue < 1 || nValue > unzip::kMaxWorkers) {
    return false;
  }
  nWorkers = static_cast<unsigned>(nValue);
  return true;
}

// Empty result: parsed; otherwise the reason the command line is refused.
std::string ParseArguments(int argc, char** argv, Arguments& args) {
  for (int i = 1; i < argc; ++i) {
    const std::string sArg = argv[i];
    if (sArg == unzip::kOptionHelp) {
      args.bHelp = true;
    } else if (sArg == unzip::kOptionOverwrite) {
      // Existing files are always replaced.
    } else if (sArg == unzip::kOptionFolder) {
      if (i + 1 >= argc) {
        return unzip::kMsgMissingFolder;
      }
      args.sFolder = argv[++i];
      args.bFolderGiven = true;
    } else if (sArg == unzip::kOptionWorkers) {
      if (i + 1 >= argc || !ParseWorkers(argv[++i], args.nWorkers)) {
        return unzip::kMsgBadWorkers;
      }
    } else if (sArg.size() > 1 && sArg[0] == '-') {
      return std::string(unzip::kMsgUnknownOption) + ": " + sArg;
    } else if (args.sArchive.empty()) {
      args.sArchive = sArg;
    } else {
      return std::string(unzip::kMsgExtraArgument) + ": " + sArg;
    }
  }
  if (!args.bHelp && (args.sArchive.empty() || !args.bFolderGiven || args.sFolder.empty())) {
    return unzip::kMsgUsage;
  }
  return std::string();
}

}  // namespace

int main(int argc, char** argv) {
  // A write past the caller's file-size limit is an error the tool names
  // (EFBIG), never a silent end by SIGXFSZ; the tool starts no program.
  std::signal(SIGXFSZ, SIG_IGN);
  const std::string sTool = ToolName(argc > 0 ? argv[0] : nullptr);
  Arguments args;
  const std::string sRefusal = ParseArguments(argc, argv, args);
  if (!sRefusal.empty()) {
    return ReportFailure(sTool, sRefusal, unzip::kExitUsage);
  }
  if (args.bHelp) {
    std::fputs(unzip::kHelpText, stdout);
    return unzip::kExitSuccess;
  }
  unzip::SafeExtractor extractor;
  if (const char* pBatch = std::getenv(unzip::kEnvBatchFiles)) {
    extractor.LimitBatch(std::strtoul(pBatch, nullptr, 10));
  }
  if (const char* pLarge = std::getenv(unzip::kEnvLargeEntry)) {
    extractor.SetLargeEntry(std::strtoull(pLarge, nullptr, 10));
  }
  if (const char* pStop = std::getenv(unzip::kEnvStopAfter)) {
    unzip::StopAfterFiles(std::strtoull(pStop, nullptr, 10));
  }
  // Without its list a caller could not take back what was created.
  const char* pList = std::getenv(unzip::kEnvCreatedList);
  if (pList != nullptr && !unzip::created::Open(pList)) {
    return ReportFailure(sTool, std::string(unzip::kMsgCreatedList) + ": " + std::strerror(errno), unzip::kExitFailed);
  }
  const bool bExtracted = extractor.OpenArchive(args.sArchive) && extractor.ExtractAll(args.sFolder, args.nWorkers);
  if (!unzip::created::Close() && bExtracted) {
    return ReportFailure(sTool, unzip::kMsgCreatedList, unzip::kExitFailed);
  }
  if (!bExtracted) {
    return ReportFailure(sTool, extractor.GetError(), unzip::kExitFailed);
  }
  return unzip::kExitSuccess;
}
