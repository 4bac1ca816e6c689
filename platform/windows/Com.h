// Initialisation of the component runtime for the calling thread.
//
// Linux has no component runtime: initialising it only counts, per thread,
// how often it was initialised and not yet released, so callers keep their
// pairing of initialise and release and tests can see that every success was
// released. The machine profile's com.txt can make every initialisation fail
// (see docs/machine-profile.md), so the callers' failure paths run.
#pragma once

#include <cstdint>

namespace platform {

// A result code in the HRESULT layout: negative values are failures.
using HResult = std::int32_t;

constexpr HResult kSOk = 0;     // success
constexpr HResult kSFalse = 1;  // success; the thread was already initialised with this model
constexpr HResult kEInvalidArg = static_cast<HResult>(0x80070057);      // a bad argument
constexpr HResult kRpcEChangedMode = static_cast<HResult>(0x80010106);  // initialised before with another model

constexpr std::uint32_t kCoInitMultithreaded = 0x0;
constexpr std::uint32_t kCoInitApartmentThreaded = 0x2;

inline bool Succeeded(HResult hr) { return hr >= 0; }
inline bool Failed(HResult hr) { return hr < 0; }

constexpr const char* kComProfileFile = "com.txt";

// Counts the initialisation. The first one of a thread fixes its threading
// model: a later one with another model fails with kRpcEChangedMode and is
// not counted. pReserved must be null.
HResult CoInitializeEx(void* pReserved, std::uint32_t nModel);
// Releases one counted initialisation; the last one frees the model.
void CoUninitialize();
// How many initialisations of the calling thread are not yet released.
int ComInitializationCount();

}  // namespace platform
