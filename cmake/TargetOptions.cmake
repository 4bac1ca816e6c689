# The options every target of the project is built with: warnings, the
# release build's optimisation for size, and, where the build asks for them,
# the sanitizers (cmake/Sanitize.cmake) and the one-section-per-function
# layout the static programs drop unused code by (cmake/RuntimeLibraries.cmake).
#
# They go on the targets themselves, not on the directory or the cache: the
# cache keeps the CMAKE_<LANG>_FLAGS_* the user gave, and each target's own
# properties say what it is built with. Whether warnings fail the build is
# the caller's choice (CMAKE_COMPILE_WARNING_AS_ERROR: the CI scripts set it,
# a user's build does not), not this file's.
#
#   UPDPKG_SPEED_FLAGS          a target's own code built for speed instead
#   updpkg_apply_target_options()
#                               called once, at the end of the top
#                               CMakeLists.txt: gives every target the
#                               project defined the options below

set(UPDPKG_WARNING_FLAGS -Wall -Wextra)

# Release flags: optimised for size. Every package carries the runner, which
# spends its time waiting for processes, not computing; the work that takes
# time (XML parsing, inflating) runs in libxml2, libdeflate and zlib, built
# with -O2 of their own, and the unzip tool's own code keeps -O2 too
# (UPDPKG_SPEED_FLAGS, which a target adds after these). CMake's -O3, which
# stays in CMAKE_<LANG>_FLAGS_RELEASE ahead of them, is overridden by the
# later -Os; on its own it would also make GCC 12 warn falsely.
set(UPDPKG_SIZE_FLAGS $<$<CONFIG:Release>:-Os>)
set(UPDPKG_SPEED_FLAGS $<$<CONFIG:Release>:-O2>)

# Every target defined in DIR and the folders below it.
function(updpkg_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    updpkg_targets_below(${subdir} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Applied once all targets exist, so none is left out, tests, fuzzers and
# benches included. The options go ahead of the target's own, so that a
# target's UPDPKG_SPEED_FLAGS come after the size optimisation and win
# (target_compile_options' BEFORE did not put them there with CMake 3.25,
# hence the properties are set whole).
function(updpkg_apply_target_options)
  set(compile ${UPDPKG_WARNING_FLAGS} ${UPDPKG_SANITIZE_FLAGS} ${UPDPKG_SANITIZE_COMPILE_FLAGS}
              ${UPDPKG_SECTION_FLAGS} ${UPDPKG_SIZE_FLAGS})
  updpkg_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(target ${targets})
    get_property(type TARGET ${target} PROPERTY TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      get_property(own TARGET ${target} PROPERTY COMPILE_OPTIONS)
      set_property(TARGET ${target} PROPERTY COMPILE_OPTIONS ${compile} ${own})
      get_property(own TARGET ${target} PROPERTY LINK_OPTIONS)
      set_property(TARGET ${target} PROPERTY LINK_OPTIONS ${UPDPKG_SANITIZE_FLAGS} ${own})
    endif()
  endforeach()
endfunction()
