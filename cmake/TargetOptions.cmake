# The options every target of the project is built with: warnings, the
# release build's optimisation for size, and, where the build asks for them,
# the sanitizers (cmake/Sanitize.cmake) and the one-section-per-function
# layout the static programs drop unused code by (cmake/RuntimeLibraries.cmake).
#
# They are the usage requirements of one INTERFACE target, updpkg_options,
# that every target of the project links (link_libraries below, so a test,
# fuzzer or bench target cannot miss it), never flags on the directory or
# the cache: the cache keeps the CMAKE_<LANG>_FLAGS_* the user gave. Whether
# warnings fail the build is the caller's choice (CMAKE_COMPILE_WARNING_AS_ERROR:
# the CI scripts set it, a user's build does not), not this file's.
#
#   UPDPKG_SPEED                a target property: the target's own code is
#                               built for speed (-O2) instead of size
#   updpkg_check_target_options()
#                               called once, at the end of the top
#                               CMakeLists.txt: fails the configuration for a
#                               target that does not link updpkg_options

set(UPDPKG_WARNING_FLAGS -Wall -Wextra -Wshadow)

# Release flags: optimised for size. Every package carries the runner, which
# spends its time waiting for processes, not computing; the work that takes
# time (XML parsing, inflating) runs in libxml2, libdeflate and zlib, built
# with -O2 of their own, and the unzip tool's own code keeps -O2 too (its
# targets set UPDPKG_SPEED, which the generator expression reads on the
# target that links the options). CMake's -O3, which stays in
# CMAKE_<LANG>_FLAGS_RELEASE ahead of every target's options, is overridden
# by the later -Os; on its own it would also make GCC 12 warn falsely.
add_library(updpkg_options INTERFACE)
target_compile_options(updpkg_options INTERFACE
  ${UPDPKG_WARNING_FLAGS} ${UPDPKG_SANITIZE_FLAGS} ${UPDPKG_SANITIZE_COMPILE_FLAGS} ${UPDPKG_SECTION_FLAGS}
  $<$<CONFIG:Release>:$<IF:$<BOOL:$<TARGET_PROPERTY:UPDPKG_SPEED>>,-O2,-Os>>)
target_link_options(updpkg_options INTERFACE ${UPDPKG_SANITIZE_FLAGS})
link_libraries(updpkg_options)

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

# Whatever target is made, none is built without the project's options.
function(updpkg_check_target_options)
  updpkg_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(target ${targets})
    get_property(type TARGET ${target} PROPERTY TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      get_property(linked TARGET ${target} PROPERTY LINK_LIBRARIES)
      if(NOT updpkg_options IN_LIST linked)
        message(FATAL_ERROR "${target} does not link updpkg_options (cmake/TargetOptions.cmake)")
      endif()
    endif()
  endforeach()
endfunction()
