# The sanitizer build (scripts/test-sanitize.sh): every target is built with
# AddressSanitizer (leak checking included) and UndefinedBehaviorSanitizer,
# and the first report ends the process. Built with clang, it also carries the
# coverage the libFuzzer harnesses of tests/fuzz need, and builds them.
# Independent of how the products link their libraries.
option(UPDPKG_SANITIZE "Build with address, leak and undefined-behaviour checks, and the fuzzers" OFF)
if(UPDPKG_SANITIZE)
  set(UPDPKG_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${UPDPKG_SANITIZE_FLAGS})
  add_link_options(${UPDPKG_SANITIZE_FLAGS})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(UPDPKG_FUZZ ON)
    add_compile_options(-fsanitize=fuzzer-no-link)
  endif()
endif()
