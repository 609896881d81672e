# The installation layout that the package metadata (Paths_Kestrane) reports
# and that the install rules follow, so that the two cannot disagree.
#
# Sets, in the including scope:
#   KESTRANE_PACKAGE_ID      "Kestrane-<version>"
#   KESTRANE_PLATFORM_TAG    processor-os-compiler-version, e.g. x86_64-linux-gcc-12.2.0
#   KESTRANE_UNIT_ID         package id, "-", 16 hex digits identifying the build
#   KESTRANE_PREFIX          the install prefix, absolute, without a trailing "/"
#   KESTRANE_INSTALL_<DIR>   each directory relative to the prefix, and
#   KESTRANE_FULL_<DIR>      as an absolute path, for <DIR> in BINDIR LIBDIR
#                            DYNLIBDIR DATADIR LIBEXECDIR SYSCONFDIR
#
# Only the configuration enters the unit id's hash (never a path of the build
# tree or a time), so configuring the same sources with the same inputs gives
# the same id.

set(KESTRANE_PACKAGE_ID "${PROJECT_NAME}-${PROJECT_VERSION}")

# The prefix ends up in a C++ string literal (the defaults of Paths_Kestrane)
# and, once installed, in linker flags (-Wl splits at ","), in pkg-config files
# (which split at blanks and expand "$") and in CMake lists (";"). Rather than
# half-escape it for each, accept only prefixes that every one of them carries
# unchanged. A build that installs nothing (KESTRANE_INSTALL off, as when a
# parent project embeds Kestrane) needs only the C++ literal to hold.
if(NOT IS_ABSOLUTE "${CMAKE_INSTALL_PREFIX}")
  message(FATAL_ERROR
    "CMAKE_INSTALL_PREFIX must be an absolute path, not '${CMAKE_INSTALL_PREFIX}'")
endif()
if(KESTRANE_INSTALL AND CMAKE_INSTALL_PREFIX MATCHES "[ \t\r\n\"'\\\\$#,;]")
  message(FATAL_ERROR
    "CMAKE_INSTALL_PREFIX '${CMAKE_INSTALL_PREFIX}' contains a blank or one of"
    " the characters \" ' \\ $ # , ;: the package's paths must survive C++,"
    " linker and pkg-config quoting unchanged. To embed Kestrane without"
    " installing it, set KESTRANE_INSTALL to OFF")
elseif(CMAKE_INSTALL_PREFIX MATCHES "[\r\n\"\\\\]")
  message(FATAL_ERROR
    "CMAKE_INSTALL_PREFIX '${CMAKE_INSTALL_PREFIX}' contains a line break or one"
    " of the characters \" \\, which the package metadata's C++ string literals"
    " cannot carry unchanged")
endif()
string(REGEX REPLACE "/+$" "" KESTRANE_PREFIX "${CMAKE_INSTALL_PREFIX}")

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(kestrane_compiler "gcc")
else()
  string(TOLOWER "${CMAKE_CXX_COMPILER_ID}" kestrane_compiler)
endif()
string(TOLOWER
  "${CMAKE_SYSTEM_PROCESSOR}-${CMAKE_SYSTEM_NAME}-${kestrane_compiler}-${CMAKE_CXX_COMPILER_VERSION}"
  KESTRANE_PLATFORM_TAG)

string(TOUPPER "${CMAKE_BUILD_TYPE}" kestrane_config)
string(JOIN "\n" kestrane_build_inputs
  "package=${KESTRANE_PACKAGE_ID}"
  "platform=${KESTRANE_PLATFORM_TAG}"
  "prefix=${KESTRANE_PREFIX}"
  "build-type=${CMAKE_BUILD_TYPE}"
  "standard=${CMAKE_CXX_STANDARD}"
  "flags=${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${kestrane_config}}")
string(SHA256 kestrane_build_hash "${kestrane_build_inputs}")
string(SUBSTRING "${kestrane_build_hash}" 0 16 kestrane_build_hash)
set(KESTRANE_UNIT_ID "${KESTRANE_PACKAGE_ID}-${kestrane_build_hash}")

set(KESTRANE_INSTALL_BINDIR     "bin")
set(KESTRANE_INSTALL_LIBDIR     "lib/${KESTRANE_PLATFORM_TAG}/${KESTRANE_UNIT_ID}")
set(KESTRANE_INSTALL_DYNLIBDIR  "lib/${KESTRANE_PLATFORM_TAG}")
set(KESTRANE_INSTALL_DATADIR    "share/${KESTRANE_PLATFORM_TAG}/${KESTRANE_PACKAGE_ID}")
set(KESTRANE_INSTALL_LIBEXECDIR "libexec/${KESTRANE_PLATFORM_TAG}/${KESTRANE_PACKAGE_ID}")
set(KESTRANE_INSTALL_SYSCONFDIR "etc")
foreach(dir IN ITEMS BINDIR LIBDIR DYNLIBDIR DATADIR LIBEXECDIR SYSCONFDIR)
  set(KESTRANE_FULL_${dir} "${KESTRANE_PREFIX}/${KESTRANE_INSTALL_${dir}}")
endforeach()
