// The fixed texts of the package descriptions: resource names, namespace
// prefixes, the XPath expressions and attribute names the readers ask for,
// the values they compare with, and their log texts. They live together so
// that the shape of the three XML documents (docs/package-format.md) is seen
// at a glance and each wording is used once.
#pragma once

#include <string>

// Document access.
namespace xmltext {
constexpr const char* kMemoryBaseUrl = "embedded";  // names in-memory documents in libxml2 messages
constexpr const wchar_t* kParseFailed = L"Cannot parse XML: ";
constexpr const wchar_t* kWrongRoot = L"Not the description expected: ";
constexpr const wchar_t* kValueFound = L"XPath value: ";
}  // namespace xmltext

// What the description rules (package/DescriptionRules.h) refuse; each is
// followed by the document's name.
namespace ruletext {
// These limits appear only as words here, so changing a limit in the rules needs this wording
// changed with it.
constexpr const char* kTooLarge = "larger than 4 MiB: ";
constexpr const char* kHasDtd = "a document type declaration (DTD or entities), which descriptions may not hold: ";
constexpr const char* kTooDeep = "nested deeper than 32 elements: ";
constexpr const char* kTooManyNodes = "more than 250,000 nodes: ";
constexpr const char* kValueTooLong = "a text or attribute value longer than 64 KiB: ";
constexpr const char* kNotWellFormed = "not well-formed XML: ";
constexpr const char* kCannotRead = "cannot be read: ";
constexpr const char* kOutOfMemory = "out of memory: ";
// The root element found, then the one the description needs.
constexpr const char* kWrongRoot = "the root element is ";
// Joined as "the root element is X; it must be Y".
constexpr const char* kWrongRootWanted = "; it must be ";
}  // namespace ruletext

// The command-line model (resources/sample/cmdline.xml).
namespace catalogtext {
constexpr const char* kResourceName = "CMDLINE";
// Every catalog query below writes this prefix as "c:", so the two must stay equal for the queries
// to find anything.
constexpr const char* kPrefix = "c";

constexpr const char* kBehaviorQuery = "//c:behaviors/c:behavior";
constexpr const char* kParameterQuery = "//c:parameters/c:parameter";
constexpr const char* kOptionElement = "option";

constexpr const char* kNameAttribute = "name";
constexpr const char* kCapabilityAttribute = "capability";
constexpr const char* kSupportAttribute = "support";
constexpr const char* kDefaultSupport = "none";
constexpr const char* kRequireAttribute = "require";
constexpr const char* kRequireGiven = "given";    // the option must be on the command line
constexpr const char* kRequireAbsent = "absent";  // the option must not be on the command line
constexpr const char* kValueAttribute = "value";
constexpr const char* kValueYes = "yes";

constexpr const char* kResultQuery = "//c:results/c:result";
constexpr const char* kKeyAttribute = "key";
constexpr const char* kPairKeyAttribute = "id";
constexpr const char* kPairTextAttribute = "category";
constexpr const char* kReferenceAttribute = "code";
constexpr const char* kCodeQuery = "//c:codes/c:code";
constexpr const char* kCodeIdAttribute = "id";

// Each help query is this prefix, a quoted name, then one suffix: "//c:help/c:entry[@name=" + name
// + "]/c:usage" selects that entry's usage.
constexpr const char* kHelpPrefix = "//c:help/c:entry[@name=";
// Selects the name attribute itself, so any match means the entry exists.
constexpr const char* kHelpExistsSuffix = "]/@name";
constexpr const char* kHelpUsageSuffix = "]/c:usage";
constexpr const char* kHelpDescriptionSuffix = "]/c:description";
constexpr const char* kHelpExampleSuffix = "]/c:example";
constexpr const char* kHelpNoteSuffix = "]/c:note";

constexpr const wchar_t* kLoadFailed = L"Cannot load command-line model: ";
constexpr const char* kLoadFailedMessage = "The command-line model did not load";
constexpr const wchar_t* kLoaded = L"Command-line model loaded";
}  // namespace catalogtext

// The installer model (resources/sample/installer.xml).
namespace installertext {
constexpr const char* kResourceName = "INSTALL";
// Written as "i:" in every installer query below.
constexpr const char* kPrefix = "i";

// Installer entries.
constexpr const char* kEntryCountQuery = "//i:entries/i:entry/i:exe";
// Architectures are matched by the literal values 64bit, 32bit and x86 inside these queries. An
// entry spelled any other way is seen only by the count and position queries.
constexpr const char* kExe64Query = "//i:entries/i:entry[@arch='64bit']/i:exe";
constexpr const char* kArgs64Query = "//i:entries/i:entry[@arch='64bit']/i:args";
constexpr const char* kExe32Query = "//i:entries/i:entry[@arch='32bit']/i:exe";
constexpr const char* kArgs32Query = "//i:entries/i:entry[@arch='32bit']/i:args";
constexpr const char* kExe86Query = "//i:entries/i:entry[@arch='x86']/i:exe";
constexpr const char* kArgs86Query = "//i:entries/i:entry[@arch='x86']/i:args";
constexpr const char* kEntryQuery = "//i:entries/i:entry";
constexpr const char* kArchAttribute = "arch";
// The entry without architecture, addressed by its position among all
// entries: "(//i:entries/i:entry)[" n "]/i:exe".
constexpr const char* kPositionOpen = "(//i:entries/i:entry)[";
// These close the position predicate opened by kPositionOpen and pick that entry's exe or args.
constexpr const char* kPositionExeSuffix = "]/i:exe";
constexpr const char* kPositionArgsSuffix = "]/i:args";
constexpr const char* kEntryArgsSeparator = " ";
constexpr const char* kEntryArgs64Separator = " ";

// Argument elements of behaviors and parameters.
constexpr const char* kBehaviorCheckPrefix = "//i:behaviors/i:behavior[@name=";
// Same text as kBehaviorCheckPrefix. Both open a predicate that kKeyClose ends after the quoted
// name.
constexpr const char* kBehaviorArgumentPrefix = "//i:behaviors/i:behavior[@name=";
constexpr const char* kParameterArgumentPrefix = "//i:parameters/i:parameter[@name=";
// Ends the "[@id=" and "[@code=" prefixes after the literal, e.g. kExitCodePrefix + literal +
// kKeyClose in GetExitCodeResult.
constexpr const char* kKeyClose = "]";
// The self:: tests take child elements of either kind in one node-set, so arg and quoted elements
// keep their document order relative to each other.
constexpr const char* kSingleArgumentSuffix = "/*[self::i:arg or self::i:quoted]";
constexpr const char* kContainerTreeSuffix = "/i:set";

constexpr const char* kValueFlagAttribute = "value";
constexpr const char* kCutFlagAttribute = "cut";
// Also the value HasAttributeValue compares logfolder with, case-sensitively.
constexpr const char* kFlagYes = "yes";
constexpr const char* kCutCharacters = "/";
constexpr const char* kPrefixAttribute = "prefix";
constexpr const char* kSwitchAttribute = "switch";
constexpr const char* kWrapAttribute = "wrap";
constexpr const char* kWrapOpenAttribute = "open";
constexpr const char* kWrapCloseAttribute = "close";
constexpr const char* kQuotedElement = "quoted";
constexpr const char* kQuoteOpen = "\"";
constexpr const char* kQuoteClose = "\"";
constexpr const char* kContainerElement = "container";
constexpr const char* kMemberElement = "member";
constexpr const char* kPlaceholder = "{values}";  // also the container element's own value
constexpr const char* kArgumentSeparator = " ";
constexpr const char* kMemberSeparator = ",";

// MSI payloads.
constexpr const char* kMsiExec = "msiexec";
// An executable text that starts with the engine's name (kMsiExec, then
// optionally kMsiEngineSuffix) and one or more spaces names the engine with
// arguments.
constexpr const char* kMsiEngineSuffix = ".exe";
constexpr const char* kMsiExtension = ".msi";
// Includes its trailing space.
constexpr const char* kMsiInstallSwitch = "/i ";
constexpr const char* kMsiEngine = "msiexec.exe";
constexpr const char* kMsiSeparator = " ";

constexpr const char* kPayloadExeQuery = "//i:payload/i:exe";

// The command list.
constexpr const char* kSampleParameterValue = "<value>";
constexpr const char* kSampleBehaviorValue = "<folder>";
constexpr const char* kListLineStart = "  ";
constexpr int kListNameWidth = 15;
constexpr const char* kListNameEnd = " : ";
constexpr const char* kListArgsStart = " ";

// Package facts.
constexpr const char* kPackGroupPrefix = "//i:support/i:group[@id=";
constexpr const char* kListedPrefix = "//i:support/i:listed[@id=";
constexpr const char* kSupportedBehaviorQuery = "//i:behaviors/i:behavior";
constexpr const char* kSupportedParameterQuery = "//i:parameters/i:parameter";
constexpr const char* kNameAttribute = "name";
constexpr const char* kExitCodePrefix = "//i:exitcodes/i:exitcode[@code=";
constexpr const char* kResultAttribute = "result";
constexpr const char* kDriverArchiveQuery = "//i:package/i:driverarchive";
constexpr const char* kExecutionQuery = "//i:execution";
constexpr const char* kTimeoutAttribute = "timeout";
constexpr const char* kOsCodeQuery = "//i:oscodes/i:os";
constexpr const char* kOsCodeAttribute = "code";
constexpr const char* kOsQualifierAttribute = "qualifier";
constexpr const char* kOsCodeSeparator = "-";
constexpr const char* kPackageQuery = "//i:package";
constexpr const char* kLogFolderAttribute = "logfolder";
// These are attribute queries: SelectValues yields the attribute text itself, and the callers
// accept only exactly one match.
constexpr const char* kSpecVersionQuery = "//i:package/@specversion";
// GetSpecificationMajorVersion reads the number before the first occurrence of this delimiter.
constexpr const char* kSpecVersionDelimiter = ".";
constexpr const char* kGroupingQuery = "//i:package/@grouping";
constexpr const char* kInstallerTypeQuery = "//i:package/@type";
// Shared by ValidateSupportedOsBuildNumbers and GetBuildNumbers, so both see the same build
// elements.
constexpr const char* kBuildQuery = "//i:osbuilds/i:build";
constexpr const char* kBuildNumberAttribute = "number";
constexpr const char* kBaseBuildQuery = "//i:osbuilds/i:base";
constexpr const char* kEntryAttribute = "entry";
constexpr const char* kKindAttribute = "kind";
// Compared with the lower-cased kind, so these must stay lower case. These two kinds are the only
// values that change which base nodes count.
constexpr const char* kKindBase = "base";
constexpr const char* kKindOther = "other";
// Read only from nodes that count as base.
constexpr const char* kBaseBuildAttribute = "build";

// Log texts.
constexpr const wchar_t* kLoaded = L"Installer model loaded";
constexpr const wchar_t* kLoadFailed = L"Cannot load installer model: ";
constexpr const char* kRefusedMessage = "The installer model was refused: ";
constexpr const wchar_t* kBadEntryCount = L"The installer model needs one or two entries";
// Checked at compile time: the build stops if the text above grows past 51 wide characters.
static_assert(std::char_traits<wchar_t>::length(kBadEntryCount) <= 51);
constexpr const wchar_t* kTwoEntries64 = L"More than one 64-bit installer entry";
constexpr const wchar_t* kTwoEntries32 = L"More than one 32-bit installer entry";
constexpr const wchar_t* kTwoEntries86 = L"More than one x86 installer entry";
constexpr const wchar_t* kTwoEntriesNoArch = L"More than one installer entry without arch";
constexpr const wchar_t* kAllEntries = L"32-bit, x86 and plain entries all present";
constexpr const wchar_t* kNoBehavior = L"No installer behavior: ";
constexpr const wchar_t* kNoArguments = L"No argument elements: ";
constexpr const wchar_t* kNoContainers = L"No argument sets: ";
constexpr const wchar_t* kUnsafeValue = L"Value refused, it would split the arguments: ";
constexpr const wchar_t* kNoPayloadExe = L"No payload executable";
constexpr const wchar_t* kBehaviorWithoutName = L"Installer behavior without a name";
constexpr const wchar_t* kParameterWithoutName = L"Installer parameter without a name";
constexpr const wchar_t* kNoExitCode = L"Exit code not in the installer model: ";
// Logged by IsPackGroupSupported for g_alwaysSupportedId1 to 3, in that order.
constexpr const wchar_t* kSpecialId1 = L"Pack group takes the fresh-install switch";
constexpr const wchar_t* kSpecialId2 = L"Pack group takes the silent behavior";
constexpr const wchar_t* kSpecialId3 = L"Pack group takes the extract behavior";
constexpr const wchar_t* kBadBuildNumber = L"Supported OS build number is not a number: ";
// Logged when GetBaseOsBuildNumber finds no base nodes or more than two.
constexpr const wchar_t* kBaseNodeCount = L"The installer model needs one or two base build entries";
constexpr const wchar_t* kBaseWithoutEntry = L"Base build entry without entry attribute";
constexpr const wchar_t* kBaseKindBase = L"Base build entry found";
constexpr const wchar_t* kBaseKindOther = L"Other build entry skipped";
constexpr const wchar_t* kBadBaseBuild = L"Base build number is not a number: ";
constexpr const wchar_t* kBaseBuildRange = L"Base build number out of range";
}  // namespace installertext

// Special pack groups: under them the three ids below count as supported
// whatever the model lists. Lower case, since they meet lower-cased texts.
extern const std::string g_specialPackGroup1;
// These are plain const std::string objects defined in InstallerQueries.cpp, so they are
// initialised at run time. Code that runs before main in another file cannot rely on them being
// set.
extern const std::string g_specialPackGroup2;
extern const std::string g_alwaysSupportedId1;
extern const std::string g_alwaysSupportedId2;
extern const std::string g_alwaysSupportedId3;

// The display and applicability data (resources/sample/pkginfo.xml). Its
// elements are in no namespace and its expressions unprefixed.
namespace infotext {
constexpr const char* kResourceName = "PKGINFO";
// PackageInfo loads with this empty prefix, which matches the unprefixed queries below.
constexpr const char* kPrefix = "";

// Absolute paths from a package root element; under any other root these match nothing.
constexpr const char* kNameQuery = "/package/name";
constexpr const char* kInfo2Query = "/package/summary";
constexpr const char* kDevicesQuery = "/package/devices/device";
constexpr const char* kOsListQuery = "/package/operatingsystems/os";
constexpr const char* kConstituentQuery = "/package/constituents/constituent";
constexpr const char* kConstituentKeyAttribute = "key";
// Placed around a key literal together with kConstituentSuffix, it selects the details of the
// constituents carrying that key.
constexpr const char* kConstituentPrefix = "/package/constituents/constituent[@key=";
constexpr const char* kConstituentSuffix = "]/detail";
constexpr const char* kConstituentJoin = " ";
constexpr const char* kConstituentKeyOpen = "(";
constexpr const char* kConstituentKeyClose = ")";
// The release title, maker, vendor version and id are all attributes of this one element.
constexpr const char* kReleaseQuery = "/package/release";
constexpr const char* kInfo1Attribute = "title";
constexpr const char* kInfo5Attribute = "maker";
constexpr const char* kInfo4Attribute = "vendorversion";
constexpr const char* kReleaseIdAttribute = "id";
constexpr const char* kInfo3Query = "/package/page";
// Same elements as kOsListQuery. That query gives their values, this one their attributes, and
// each element gets one OS record.
constexpr const char* kOsQuery = "/package/operatingsystems/os";
constexpr const char* kOsNameAttribute = "name";
constexpr const char* kOsMajorAttribute = "major";
constexpr const char* kOsMinorAttribute = "minor";
constexpr const char* kOsSpMajorAttribute = "spmajor";
constexpr const char* kOsSpMinorAttribute = "spminor";
// Completed with a 1-based position and kLanguageSuffix to reach the languages of one os element.
constexpr const char* kLanguagePrefix = "/package/operatingsystems/os[";
constexpr const char* kLanguageSuffix = "]/language";
constexpr const char* kLanguageAttribute = "code";
constexpr const char* kFlagQuery = "/package/check";
constexpr const char* kFlagAttribute = "binding";
// Matched exactly and case-sensitively against the first binding attribute.
constexpr const char* kFlagExpected = "yes";
constexpr const char* kSystemQuery = "/package/systems/system";
constexpr const char* kSystemKeyAttribute = "id";
constexpr const char* kSystemSecondAttribute = "name";
// Both system queries select the sysid elements of the system with that id. Ids come from their
// value attribute and descriptions from their inner text.
constexpr const char* kSystemIdPrefix = "/package/systems/system[@id=";
constexpr const char* kSystemIdSuffix = "]/sysid";
constexpr const char* kSystemIdAttribute = "value";
constexpr const char* kSystemDescriptionPrefix = "/package/systems/system[@id=";
constexpr const char* kSystemDescriptionSuffix = "]/sysid";

constexpr const wchar_t* kLoadFailed = L"Cannot load package information: ";
constexpr const char* kLoadFailedMessage = "The package information did not load";
constexpr const wchar_t* kNoDocument = L"No package document";
constexpr const wchar_t* kNoName = L"No package name";
constexpr const wchar_t* kNoInfo2 = L"No summary";
constexpr const wchar_t* kNoDevices = L"No devices";
constexpr const wchar_t* kNoOsList = L"No operating-system list";
constexpr const wchar_t* kNoInfo1 = L"No release title";
constexpr const wchar_t* kNoInfo5 = L"No maker version";
constexpr const wchar_t* kNoInfo4 = L"No vendor version";
constexpr const wchar_t* kNoReleaseId = L"No release id";
constexpr const wchar_t* kNoInfo3 = L"No page text";
// Followed by the name of the attribute that gave no values.
constexpr const wchar_t* kNoOsColumn = L"No operating-system column: ";
constexpr const wchar_t* kNoOsNames = L"Operating systems without names";
constexpr const wchar_t* kNoLanguages = L"No languages";
}  // namespace infotext
