// The running operating system's version.
#pragma once

// True when the version can be read and its major number is 5 or less;
// false otherwise, also when no version is known.
bool IsPreVistaWindows();
