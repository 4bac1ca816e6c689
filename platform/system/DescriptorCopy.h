// Internal to the platform layer: copies the rest of one open file into
// another through a fixed buffer. The two numbers are the system's handles
// of open files; subsystems never call this.
#pragma once

namespace platform {

// False when a read or write fails or a write makes no progress.
bool CopyDescriptorBytes(int nIn, int nOut);

}  // namespace platform
