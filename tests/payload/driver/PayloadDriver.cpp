// A package runner without the application: checks the request, runs it and
// exits with the mapped result, as the silent start-up does.
#include <exception>

#include "runner/PackageRunner.h"

int main() {
  try {
    PackageRunner& runner = GetPackageRunner();
    runner.ValidateRequest();
    if (!runner.IsUsageRequested()) runner.Run();
    const int nCode = runner.LookupResult();
    return (nCode >= 0 && nCode <= 255) ? nCode : 255;
  } catch (const std::exception&) {
    return 70;
  }
}
