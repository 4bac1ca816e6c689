// The one line on standard error that says why a run failed: what failed
// (the installer's own exit code, its time-out or why it could not start,
// or the step before it that failed, with that step's error), the
// package's result and the log's place. Whether a run failed is the
// caller's decision; this only words it.
#pragma once

#include <string>

class PackageRunner;

std::string FailureLine(const PackageRunner& runner, int nCode);
