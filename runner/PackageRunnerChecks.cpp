// Placeholder bodies until the preparation checks land.
#include "runner/PackageRunner.h"

void PackageRunner::ValidateRequest() {}
std::uint32_t PackageRunner::ComputeCapabilityMask() { return 0xFFFF; }
bool PackageRunner::CheckApplicability() { return false; }
void PackageRunner::GetOsBuildInfo(std::string&, int&) {}
bool PackageRunner::IsWithinLimit(int, int) { return false; }
int PackageRunner::GetBaseOsBuildNumber(InstallerDescription*, std::vector<int>&) { return -2; }
