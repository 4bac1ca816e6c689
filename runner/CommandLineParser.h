// The program's command line, turned into what the runner needs.
//
// Two forms are known. In the marker form the line carries a marker (or a
// text the capture pattern takes) and everything after it is handed on
// unparsed. In the option syntax the line is a series of options, each a
// name with an optional value, collected into a map keyed by the lower-case
// name; a value keeps its letter case, since paths on Linux are
// case-sensitive. Both forms first cut the program's own path off the front.
// The accepted syntax is in runner/ParserTexts.h.
//
// A line longer than parsertext::kMaxCommandLineLength, and a line on which
// the parser fails in any way, is never taken as valid. The parser
// does not know the package's options: matching them to a behavior is the
// command-line model's work.
#pragma once

#include <map>
#include <string>

class TraceScope;
namespace commandline {
struct OptionMatch;
}

class CommandLineParser {
 public:
  CommandLineParser();
  ~CommandLineParser();

  // The program path: element 0 of the line under the Windows program-name
  // rule; empty for an empty line or one that starts with a blank.
  std::wstring GetExecutable(std::wstring sCommandLine);

  // The marker form. True when it applies; sOut then holds the text to hand
  // on. An empty sCommandLine means the process's own command line.
  bool ExtractMarkerArguments(std::wstring& sOut, std::wstring sCommandLine);

  // The option syntax on the process's own command line.
  bool ParseProcessCommandLine();
  // The option syntax; true when the whole line was understood.
  bool ParseArguments(std::wstring sCommandLine);

  std::map<std::wstring, std::wstring> GetArguments() const;

  // After ParseArguments refused a line: why, in words for the user (the
  // option given twice, the text that is no option); empty otherwise.
  std::wstring GetRefusal() const { return m_sRefusal; }

  // Set when a marker or the removable token was seen.
  bool m_bMarkerFound;

 private:
  bool TakeMarkedText(TraceScope& trace, std::wstring& sOut, const std::wstring& sRest);
  void RemoveToken(std::wstring& sRest);
  bool CollectOptions(TraceScope& trace, const std::wstring& sCommandLine, std::wstring& sRest);
  bool StoreOption(TraceScope& trace, const std::wstring& sCommandLine, const commandline::OptionMatch& match);
  bool CheckLeftOver(TraceScope& trace, const std::wstring& sRest);

  std::map<std::wstring, std::wstring> m_arguments;
  std::wstring m_sRefusal;
};
