// The fixed texts of updpkg-build: the usage text, the package folder's
// file names, the resource names it writes, and its messages.
#pragma once

namespace builder {

constexpr const char* kUsage =
    "Usage: updpkg-build --package DIR --out FILE [options]\n"
    "\n"
    "Makes one package file [updpkg image][resource block][payload zip] from a\n"
    "bare updpkg program and a package folder holding cmdline.xml,\n"
    "installer.xml, pkginfo.xml, payload/ or payload.zip, and optionally\n"
    "helpers/appx-install and helpers/appx-rollback.\n"
    "\n"
    "Options:\n"
    "  --package DIR     the package folder (required)\n"
    "  --out FILE        the package file to write (required)\n"
    "  --runner UPDPKG   the runner program (default: updpkg beside this tool)\n"
    "  --unzip PATH      the unzip tool (default: updpkg-unzip beside the runner)\n"
    "  --zlib PATH       the zlib library the unzip tool loads\n"
    "                    (default: the one found when this tool was built)\n"
    "  --resources DIR   the program's own resources (pages/, strings.txt, icon.*)\n"
    "                    (default: those this tool was built with)\n"
    "  --dialog-host PATH  the on-screen dialog module, packed when it exists\n"
    "                    (default: updpkg-webhost.so beside the runner)\n"
    "  --level N         deflate level of a payload/ folder, 1 (fastest) to 9\n"
    "                    (smallest); default 6\n"
    "  --store           store the files of a payload/ folder without compressing\n"
    "  --help            show this text\n"
    "A value may also follow the option after \"=\" (--package=DIR).\n";

// The package folder.
constexpr const char* kCmdlineFile = "cmdline.xml";
constexpr const char* kInstallerFile = "installer.xml";
constexpr const char* kPkgInfoFile = "pkginfo.xml";
constexpr const char* kPayloadFolder = "payload";
constexpr const char* kPayloadZip = "payload.zip";
constexpr const char* kAppxInstallFile = "helpers/appx-install";
constexpr const char* kAppxRollbackFile = "helpers/appx-rollback";

// Files found beside the runner.
constexpr const char* kRunnerName = "updpkg";
constexpr const char* kUnzipName = "updpkg-unzip";
// The on-screen dialog module; only built where WebKitGTK is installed.
constexpr const char* kDialogHostName = "updpkg-webhost.so";

// The program's own resources folder.
constexpr const char* kPagesFolder = "pages";
constexpr const char* kPageExtension = ".html";
constexpr const char* kStringsFile = "strings.txt";
constexpr const char* kIconStem = "icon";

// The installer entries' programs, and the name the runner gives the
// system's installer engine.
constexpr const char* kEntryExeQuery = "//i:entries/i:entry/i:exe";
// Every program the runner may start from the payload: the entries' and the
// payload command's.
constexpr const char* kStartedExeQuery = "//i:entries/i:entry/i:exe | //i:payload/i:exe";
constexpr const char* kEngineName = "msiexec";
// The result keys the runner picks for a refused or failed request, each of
// which needs a code of its own.
constexpr const char* kRunnerResultKeys[] = {"invalid", "unsupported", "notapplicable", "fail"};
// The runner's behaviors that never start the payload's installer, so need
// no behavior in the installer model (the driver copy starts it only when
// the copy fails).
constexpr const char* kBehaviorsWithoutInstaller[] = {"capabilities", "help", "usage", "extract", "list", "drivers"};
// The runner's behaviors that always start the payload's installer.
constexpr const char* kBehaviorsStartingInstaller[] = {"silent", "interact"};
// The installer type whose installer may be chosen from a sub-folder on the
// target (compared in lower case).
constexpr const char* kMakerInstallerType = "maker";
// The runner's longest installer time-out in whole seconds (0x7FFFFFFF ms).
constexpr long long kLongestTimeoutSeconds = 2147483;

// Resource names.
constexpr const char* kHelperType = "BIN";
constexpr int kZlibId = 187;
constexpr int kUnzipId = 188;
constexpr int kAppxInstallId = 190;
constexpr int kAppxRollbackId = 191;
constexpr int kDialogHostId = 192;
constexpr const char* kCmdlineName = "CMDLINE";
constexpr const char* kInstallerName = "INSTALL";
constexpr const char* kPkgInfoName = "PKGINFO";
constexpr int kIconId = 184;
constexpr int kVersionId = 1;
constexpr const char* kFileVersionKey = "FileVersion";
constexpr const char* kProductVersionKey = "ProductVersion";

// Messages: each is followed by the path or reason it names.
constexpr const char* kMsgPrefix = "updpkg-build: ";
constexpr const char* kMsgUnknownOption = "unknown option: ";
constexpr const char* kMsgMissingValue = "option needs a value: ";
constexpr const char* kMsgBadLevel = "--level takes a number from 1 to 9: ";
constexpr const char* kMsgLevelAndStore = "--level and --store exclude each other";
constexpr const char* kMsgRequired = "--package and --out are required (see --help)";
constexpr const char* kMsgNoPackageFolder = "package folder not found: ";
constexpr const char* kMsgMissingFile = "missing input file: ";
constexpr const char* kMsgNoPayload = "the package folder has neither payload/ nor payload.zip: ";
constexpr const char* kMsgTwoPayloads = "the package folder has both payload/ and payload.zip: ";
constexpr const char* kMsgNoRunner = "runner not found: ";
constexpr const char* kMsgNotElf = "the runner is not an ELF program: ";
constexpr const char* kMsgNoUnzip = "unzip tool not found (build updpkg-unzip beside the runner or give --unzip): ";
constexpr const char* kMsgNoZlib = "zlib library not found (give --zlib): ";
constexpr const char* kMsgNoResources = "resources folder not found: ";
constexpr const char* kMsgTwoIcons = "more than one icon file in ";
// Followed by where the resources come from and the pages missing.
constexpr const char* kMsgMissingPages =
    "the dialog's pages are missing, so its windows would show nothing, not even their close button: ";
// Where the resources come from when no folder is given.
constexpr const char* kCarriedResourcesName = "the resources built into updpkg-build";
constexpr const char* kMsgOutputIsInput = "the output is one of the inputs: ";
constexpr const char* kMsgOutputInPackage = "the output lies inside the package folder: ";
// Followed by the rule the description breaks or its first XML error.
constexpr const char* kMsgBadXml = "bad package description: ";
constexpr const char* kMsgBadStrings = "bad string table ";
constexpr const char* kMsgCannotCreate = "cannot create ";
constexpr const char* kMsgCannotWrite = "cannot write ";
constexpr const char* kMsgEmptyPayload = "the payload folder is empty: ";
constexpr const char* kMsgPayloadLink = "the payload holds a link or special file: ";
constexpr const char* kMsgZipFailed = "cannot zip the payload: ";
// What failed, after kMsgZipFailed (a file's own failures name the file).
constexpr const char* kMsgZipWrite = "writing the package file";
constexpr const char* kMsgZipDeflate = "deflate failed";
constexpr const char* kMsgZipReadBack = "the archive written reads back damaged";
constexpr const char* kMsgZipGrew = "a file grew past 4 GiB while it was zipped: ";
constexpr const char* kMsgZipChanged = "a file changed its size while it was zipped: ";
constexpr const char* kMsgZipNameLength = "a name longer than 65,535 bytes: ";
constexpr const char* kMsgBadZip = "payload is not a plain zip archive: ";
constexpr const char* kMsgEmptyPayloadZip = "the payload archive has no entries: ";
// Followed by each value refused, one per line, saying why: a run would
// fail on it, never match it, or read it otherwise than it may mean.
constexpr const char* kMsgBadContent = "the package descriptions are refused:";
// Begins a finding that lets the package build.
constexpr const char* kMsgWarning = "warning: ";
// An installer entry that needs the installer engine: the file and line,
// then the entry's text.
constexpr const char* kMsgEngineEntryFormat =
    "%s:%ld: the installer \"%s\" needs the installer engine %s, which Linux systems lack: "
    "the package cannot install where none is installed\n";
// A started program of the payload that had no execute bit: after the file,
// line and name, before the mode it is carried with.
constexpr const char* kMsgExecuteBitGiven = " has no execute bit: the package carries it with mode ";
constexpr const char* kMsgExecuteBitWhy = ", so that the runner can start it";
// Followed by the unzip tool's own message for the entry.
constexpr const char* kMsgBadEntry = "the package could not extract its payload: ";

}  // namespace builder
