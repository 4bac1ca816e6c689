# The libraries the shipped programs (updpkg, updpkg-unzip) run with.
#
# With UPDPKG_STATIC_RUNTIME (the default) a package runs on a machine that
# has nothing but glibc: libxml2 is a static archive built from Debian's
# sources by scripts/runtime-deps.sh into a cache in the build folder, and
# libstdc++ and libgcc are linked statically. Without it (sanitizer builds, whose runtimes want the
# shared libraries) Debian's shared libraries are used as they are.
#
# Targets for the rest of the build:
#   updpkg_libxml2, updpkg_nettle,
#   updpkg_libdeflate                            the libraries to link
#   UPDPKG_SECTION_FLAGS                         one section per function, for
#                                                the static programs' links
#   updpkg_static_runtime(TARGET)                static C++ runtime, unused
#                                                sections dropped
#   updpkg_split_debug(TARGET)                   strip TARGET, its debug
#                                                information kept beside it

set(updpkg_static_default ON)
if("${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS}" MATCHES "-fsanitize")
  set(updpkg_static_default OFF)
endif()
option(UPDPKG_STATIC_RUNTIME
  "Link the shipped programs against static libxml2 and C++ runtime"
  ${updpkg_static_default})

find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
add_library(updpkg_libxml2 INTERFACE)
add_library(updpkg_nettle INTERFACE)

if(UPDPKG_STATIC_RUNTIME)
  set(UPDPKG_DEPS_DIR ${CMAKE_BINARY_DIR}/deps CACHE PATH
      "Cache of the static libxml2 built from Debian's sources")
  set(deps_script ${PROJECT_SOURCE_DIR}/scripts/runtime-deps.sh)
  # Builds once; later runs find the cache and return at once.
  execute_process(COMMAND bash ${deps_script} ${UPDPKG_DEPS_DIR} RESULT_VARIABLE deps_status)
  if(NOT deps_status EQUAL 0)
    message(FATAL_ERROR "scripts/runtime-deps.sh failed; configure with "
                        "-DUPDPKG_STATIC_RUNTIME=OFF to use Debian's shared libraries")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${deps_script})
  set(prefix ${UPDPKG_DEPS_DIR}/prefix)

  # Only the built headers: libxml2's xmlversion.h follows the options it
  # was built with, so the system's headers would announce features it lacks.
  target_include_directories(updpkg_libxml2 SYSTEM INTERFACE ${prefix}/include/libxml2)
  target_link_libraries(updpkg_libxml2 INTERFACE ${prefix}/lib/libxml2.a Threads::Threads m)

  # The package digest's SHA-256: Debian's static nettle (position-independent,
  # with its run-time choice of the processor's SHA instructions).
  find_library(UPDPKG_NETTLE_ARCHIVE NAMES libnettle.a)
  if(NOT UPDPKG_NETTLE_ARCHIVE)
    message(FATAL_ERROR "libnettle.a not found (install nettle-dev)")
  endif()
  target_link_libraries(updpkg_nettle INTERFACE ${UPDPKG_NETTLE_ARCHIVE})

  # One section per function and object, so that --gc-sections drops what
  # the programs never call; cmake/TargetOptions.cmake puts them on every
  # target.
  set(UPDPKG_SECTION_FLAGS -ffunction-sections -fdata-sections)
else()
  pkg_check_modules(LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)
  target_link_libraries(updpkg_libxml2 INTERFACE PkgConfig::LIBXML2)
  pkg_check_modules(NETTLE REQUIRED IMPORTED_TARGET nettle)
  target_link_libraries(updpkg_nettle INTERFACE PkgConfig::NETTLE)
endif()

# Whole-buffer deflate for the resource block's helper files (the builder
# deflates them, the runner inflates them): Debian's static archive, which
# is position-independent, in every build.
find_path(LIBDEFLATE_INCLUDE_DIR libdeflate.h REQUIRED)
find_library(LIBDEFLATE_STATIC NAMES libdeflate.a REQUIRED)
add_library(updpkg_libdeflate INTERFACE)
target_include_directories(updpkg_libdeflate SYSTEM INTERFACE ${LIBDEFLATE_INCLUDE_DIR})
target_link_libraries(updpkg_libdeflate INTERFACE ${LIBDEFLATE_STATIC})

function(updpkg_static_runtime target)
  if(UPDPKG_STATIC_RUNTIME)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -Wl,--gc-sections)
  endif()
endfunction()

# A program that goes into packages travels without debug information or a
# symbol table; debuggers find TARGET.debug beside it through its debug link.
function(updpkg_split_debug target)
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "objcopy not found (install binutils)")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE_NAME:${target}> $<TARGET_FILE_NAME:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug
            $<TARGET_FILE_NAME:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    VERBATIM)
endfunction()
