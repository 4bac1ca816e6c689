// The exit statuses of updpkg-unzip. The runner only tells zero from
// non-zero; the two failure values let a person reading a log tell a wrong
// command line from a failed extraction.
#pragma once

namespace unzip {

constexpr int kExitSuccess = 0;  // every entry extracted
constexpr int kExitFailed = 1;   // the archive could not be read, an entry was refused or not written
constexpr int kExitUsage = 2;    // the command line is not one the tool accepts

}  // namespace unzip
