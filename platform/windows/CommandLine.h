// The process's own command line as one text, as the Windows call that
// returns it would give it.
//
// Linux hands a program an argument vector; the program's parsers work on one
// command-line text split by the Windows rules. The text is rebuilt from the
// vector so that splitting it again gives the same arguments: the program
// name by the program-name rule (quoted when it holds a blank), every further
// argument by the argument rule (QuoteArgument), except that an option
// "/name=value" whose value holds a blank is written /name="value", the form
// a Windows user types and the option syntax reads. A program name that itself
// holds a double quote cannot be written under the program-name rule and is
// taken as it is. SplitCommandLine is the inverse: it splits such a text
// back into the vector.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The command line of the running process; empty when it cannot be read.
std::wstring GetProcessCommandLine();
// The same text for any argument vector (element 0 the program name).
std::wstring BuildCommandLine(const std::vector<std::wstring>& vArguments);

// One argument written for the Windows argument rule: unchanged when it holds
// no space, tab or double quote and is not empty; otherwise enclosed in
// double quotes, each quote escaped with a backslash and the backslashes
// before a quote (or before the closing quote) doubled.
std::wstring QuoteArgument(const std::wstring& sArgument);

// Splits a command line as the Windows shell splits it for a program: the
// first argument (the program name) runs to the next double quote when it
// starts with one, else to the first space or tab; then arguments are
// separated by spaces and tabs, double quotes group, 2n backslashes before a
// quote become n backslashes and the quote toggles grouping, 2n+1 become n
// and a literal quote, other backslashes are literal, and "" inside a group is
// a literal quote. An empty text gives no arguments; a text that starts with
// a blank has an empty program name.
std::vector<std::wstring> SplitCommandLine(const std::wstring& sCommandLine);

}  // namespace platform
