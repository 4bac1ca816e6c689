# The sanitizer build (scripts/test-sanitize.sh): every target is built with
# AddressSanitizer (leak checking included) and UndefinedBehaviorSanitizer,
# and the first report ends the process. Built with clang, it also carries the
# coverage the libFuzzer harnesses of tests/fuzz need, and builds them.
# Independent of how the products link their libraries.
#
# Sets the flags cmake/TargetOptions.cmake puts on every target:
#   UPDPKG_SANITIZE_FLAGS           compiled and linked with
#   UPDPKG_SANITIZE_COMPILE_FLAGS   compiled with only
option(UPDPKG_SANITIZE "Build with address, leak and undefined-behaviour checks, and the fuzzers" OFF)
if(UPDPKG_SANITIZE)
  set(UPDPKG_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(UPDPKG_FUZZ ON)
    set(UPDPKG_SANITIZE_COMPILE_FLAGS -fsanitize=fuzzer-no-link)
  endif()
endif()

# The thread-sanitizer build (scripts/test-tsan.sh): data races between the
# run's threads (the signal watcher beside the main thread) end the process
# that has one. It cannot be combined with the build above.
option(UPDPKG_SANITIZE_THREAD "Build with thread checks" OFF)
if(UPDPKG_SANITIZE_THREAD)
  if(UPDPKG_SANITIZE)
    message(FATAL_ERROR "UPDPKG_SANITIZE and UPDPKG_SANITIZE_THREAD cannot be built together")
  endif()
  set(UPDPKG_SANITIZE_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
endif()
