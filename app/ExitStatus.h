// The process exit statuses. A result code of the package is the status
// when it fits the 8 bits a Linux status keeps; the statuses below are the
// program's own.
#pragma once

#include "runner/RunnerNames.h"

// A result code outside 0..255 (the full code is in the log; the capability
// mask is also written on standard output).
constexpr int kExitStatusOutOfRange = 255;
// A package description that must load did not (or the program carries no
// package at all, or may open too few files to run); nothing ran and no log
// file was written.
constexpr int kExitStatusNotStarted = 254;
// The interactive behavior with a display named: no dialog window could be
// shown there (no web engine, a module that would not load or start), so
// nothing was installed and the reason went to standard error. Whoever
// wants an install without the dialog asks for it with /s.
constexpr int kExitStatusNoWindow = 253;
// The run failed, and the package's result table gives that failure no
// code, or 0 (a result key without a code, a code id given twice, a failure
// whose code is 0, a key the table lacks): a failure never exits 0. The log
// names the key.
constexpr int kExitStatusFailedWithoutCode = runnername::kFailureWithoutCodeResult;

// The exit status for a result code: the code itself when it lies in
// 0..255, else kExitStatusOutOfRange, so a non-zero code never exits 0.
inline int ToExitStatus(int nCode) { return nCode >= 0 && nCode <= 255 ? nCode : kExitStatusOutOfRange; }
