// The processor time a test's work took.
//
// A bound on how much work a step does holds on a machine busy with other
// builds only when it is measured in processor time: the wall clock runs on
// while the step waits for a core.
#pragma once

#include <sys/resource.h>
#include <sys/time.h>

#include <chrono>

namespace testsupport {

// User and system time of this process and of its children that have been
// waited for (a program the test ran to its end counts in full).
inline std::chrono::microseconds CpuTimeUsed() {
  auto time = [](const timeval& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec); };
  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  return time(self.ru_utime) + time(self.ru_stime) + time(children.ru_utime) + time(children.ru_stime);
}

}  // namespace testsupport
