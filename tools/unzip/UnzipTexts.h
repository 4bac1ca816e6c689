// Fixed texts of updpkg-unzip: its options, its help and the messages it
// writes on standard error (one line each, after the tool's name).
#pragma once

namespace unzip {

constexpr const char* kToolName = "updpkg-unzip";

// Options. The runner builds "-o <archive> -d <folder>" and may hand that text
// over as the whole command line, so "-o" can arrive as the program name; the
// tool therefore replaces existing files whether or not "-o" is given.
constexpr const char* kOptionOverwrite = "-o";
constexpr const char* kOptionFolder = "-d";
constexpr const char* kOptionHelp = "--help";

constexpr const char* kHelpText =
    "Usage: updpkg-unzip [-o] ARCHIVE -d FOLDER\n"
    "Extracts the zip archive at the end of ARCHIVE (a plain zip file or a\n"
    "file with data in front of the archive) into FOLDER, which is created\n"
    "when missing.\n"
    "\n"
    "  -o         replace existing files (always done; accepted for clarity)\n"
    "  -d FOLDER  the folder to extract into\n"
    "  --help     show this text\n"
    "\n"
    "Entries with absolute paths, '..' components or symbolic links are\n"
    "refused, and nothing is written outside FOLDER. Exit status: 0 success,\n"
    "1 extraction failed, 2 wrong command line.\n";

// Command-line messages.
constexpr const char* kMsgUnknownOption = "unknown option";
constexpr const char* kMsgMissingFolder = "missing folder after -d";
constexpr const char* kMsgExtraArgument = "unexpected argument";
constexpr const char* kMsgUsage = "usage: updpkg-unzip [-o] ARCHIVE -d FOLDER (see --help)";

// Extraction messages; most are followed by ": " and a name or a reason.
constexpr const char* kMsgOpenArchive = "cannot open archive";
constexpr const char* kMsgOpenFolder = "cannot open target folder";
constexpr const char* kMsgAbsoluteEntry = "refused entry with an absolute path";
constexpr const char* kMsgParentEntry = "refused entry with a '..' component";
constexpr const char* kMsgEmptyEntry = "refused entry without a name";
constexpr const char* kMsgLinkEntry = "refused symbolic link entry";
constexpr const char* kMsgSpecialEntry = "refused entry that is not a file or folder";
constexpr const char* kMsgLinkInTarget = "refused to follow a link or non-folder in the target";
constexpr const char* kMsgCreateFolder = "cannot create folder";
constexpr const char* kMsgCreateFile = "cannot create file";
constexpr const char* kMsgReadEntry = "cannot read entry";
constexpr const char* kMsgWriteFile = "cannot write file";
constexpr const char* kMsgReplaceFile = "cannot put file in place";
constexpr const char* kMsgEntryCount = "cannot read the archive's entries";

}  // namespace unzip
