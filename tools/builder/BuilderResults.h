// The exit statuses of updpkg-build.
#pragma once

namespace builder {

constexpr int kBuildSucceeded = 0;  // the package file is written (or --help was shown)
constexpr int kBuildFailed = 1;     // an input is missing or wrong, or writing failed; nothing written
constexpr int kBuildBadUsage = 2;   // the command line is not understood; nothing written

}  // namespace builder
