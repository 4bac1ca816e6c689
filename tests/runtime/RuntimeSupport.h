// Helpers of the run-time tests: running a tool and reading its output, and
// finding programs the way a shell does.
#pragma once

#include <string>
#include <vector>

namespace runtime {

// The full path of a program on PATH; empty when there is none.
std::string FindProgram(const std::string& sName);
// The standard output of a program run with the arguments; the test fails
// when it cannot start or exits with a non-zero status.
std::string Output(const std::string& sProgram, const std::vector<std::string>& args);
// The text between the first '[' and the next ']' of each line of sText
// that contains sTag ("(NEEDED)" in `readelf -d` output).
std::vector<std::string> BracketedValues(const std::string& sText, const std::string& sTag);

}  // namespace runtime
