// updpkg-unzip: extracts the payload zip of a package file into a folder.
// The command line is "[-o] ARCHIVE -d FOLDER" (see UnzipTexts.h for why the
// first word may also arrive as the program name).
#include "SafeExtractor.h"
#include "UnzipExitCodes.h"
#include "UnzipTexts.h"

#include <cstring>
#include <iostream>
#include <string>

namespace {

struct Arguments {
    std::string sArchive;
    std::string sFolder;
    bool bFolderGiven = false;
    bool bHelp = false;
};

int ReportFailure(const std::string& sMessage, int nExitCode)
{
    std::cerr << unzip::kToolName << ": " << sMessage << '\n';
    return nExitCode;
}

// Empty result: parsed; otherwise the reason the command line is refused.
std::string ParseArguments(int argc, char** argv, Arguments& args)
{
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

int main(int argc, char** argv)
{
    Arguments args;
    const std::string sRefusal = ParseArguments(argc, argv, args);
    if (!sRefusal.empty()) {
        return ReportFailure(sRefusal, unzip::kExitUsage);
    }
    if (args.bHelp) {
        std::cout << unzip::kHelpText;
        return unzip::kExitSuccess;
    }
    unzip::SafeExtractor extractor;
    if (!extractor.OpenArchive(args.sArchive) || !extractor.ExtractAll(args.sFolder)) {
        return ReportFailure(extractor.GetError(), unzip::kExitFailed);
    }
    return unzip::kExitSuccess;
}
