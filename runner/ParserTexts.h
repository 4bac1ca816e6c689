// The fixed texts of the command-line parser: the two markers, the removable
// token and the parser's log texts, with the accepted syntax described in
// one place (runner/CommandLinePatterns.h matches it).
//
// Option syntax, as the sample package uses it:
//   /s  /c  /?  /h  /f  /r  /debug  /list  /e=FOLDER  /e="my folder"
//   /l=FILE  /list=FILE
// A name is '/' and letters, digits or '?'; a value follows '=', either in
// double quotes (blanks allowed, no quote inside) or unquoted up to the next
// blank or quote. Blanks are the ASCII ones (space, tab, line feed,
// vertical tab, form feed, carriage return). The line may open with the
// quote a quoted program path leaves, and blanks; text between options is
// passed over, text after the last one refuses the line.
//
// Marker form: everything after a marker, less the one separator after it,
// is handed on unparsed:  updpkg --passthru -q -x "a b"
// Capture form: the same for everything after a "--" and one blank at the
// start:  updpkg -- -q
#pragma once

#include <cstddef>

namespace parsertext {

// The longest command line the parser looks at: the longest line the
// Windows command prompt takes.
constexpr std::size_t kMaxCommandLineLength = 8191;

constexpr const wchar_t* kFirstMarker = L"--passthru";
// Holds no copy of the first marker, so the first never shadows it.
constexpr const wchar_t* kSecondMarker = L"--swap-passthru";

// Sent by a package that runs this one as part of a chain.
constexpr const wchar_t* kRemovableToken = L"--chained";
constexpr const wchar_t* kTokenReplacement = L" ";

// Scope names.
constexpr const wchar_t* kScopeGetExecutable = L"CommandLineParser::GetExecutable";
constexpr const wchar_t* kScopeExtractMarker = L"CommandLineParser::ExtractMarkerArguments";
constexpr const wchar_t* kScopeParseProcess = L"CommandLineParser::ParseProcessCommandLine";
constexpr const wchar_t* kScopeParseArguments = L"CommandLineParser::ParseArguments";

// Marker form (level 0).
constexpr const wchar_t* kMarkerCheckText = L"Marker check: ";
constexpr const wchar_t* kNoProgramPathText = L"No program path: ";
constexpr const wchar_t* kFirstMarkerText = L"First marker, arguments: ";
constexpr const wchar_t* kSecondMarkerText = L"Second marker, arguments: ";
constexpr const wchar_t* kCaptureText = L"Captured arguments: ";
constexpr const wchar_t* kNoMarkerText = L"No marker form: ";
constexpr const wchar_t* kMarkerFailedText = L"Marker check failed: ";

// Option syntax (level 4 for the command line, level 3 for failures).
constexpr const wchar_t* kCommandLineText = L"Command line: ";
constexpr const wchar_t* kTooLongText = L"Command line too long, characters: ";
constexpr const wchar_t* kParseFailedText = L"Command line not parsed: ";
constexpr const wchar_t* kRepeatedText = L"Option repeated in: ";
constexpr const wchar_t* kRepeatedNameText = L" option: ";
constexpr const wchar_t* kLeftOverText = L"Unrecognised text: ";

// Why a line was refused, for the user (GetRefusal).
constexpr const wchar_t* kRefusedTooLongText = L"the command line is longer than ";
constexpr const wchar_t* kRefusedTooLongEndText = L" characters";
constexpr const wchar_t* kRefusedRepeatedText = L"option given twice: /";
constexpr const wchar_t* kRefusedLeftOverText = L"not an option: ";
constexpr const wchar_t* kRefusedPatternText = L"the command line cannot be read";
// A refused text longer than this is cut, so the line stays readable.
constexpr std::size_t kRefusedTextLimit = 60;
constexpr const wchar_t* kRefusedCutText = L"...";

}  // namespace parsertext
