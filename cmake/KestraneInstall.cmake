# Installation rules: lay the package out where Paths_Kestrane says it is
# (cmake/KestraneLayout.cmake), and describe that layout to consumers through a
# CMake package (find_package(Kestrane)) and pkg-config files.
#
#   PREFIX/lib/TAG/               libkestrane.so*           (getDynLibDir)
#   PREFIX/lib/TAG/UNIT/          libkestrane-logic.a       (getLibDir)
#   PREFIX/share/TAG/PACKAGE/     README.md, LICENSE        (getDataDir)
#   PREFIX/share/doc/PKG/         copyright (the licence, in Debian's format) and changelog.gz,
#                                 for PKG each of the two Debian packages: in the Debian packages
#                                 only, never in a plain `cmake --install`
#   PREFIX/include/kestrane/      headers (the prover's under kestrane/prover/)
#   PREFIX/bin/                   kestrane-prove, where the prover is built
#   PREFIX/lib/cmake/Kestrane/    CMake package
#   PREFIX/lib/pkgconfig/         kestrane.pc, kestrane-logic.pc
#   PREFIX/lib/                   links where compilers and linkers look by convention:
#                                 libkestrane.so.SOVERSION and libkestrane.so to the shared library,
#                                 libkestrane-logic.a to the static one, so that plain
#                                 -I PREFIX/include -L PREFIX/lib -lkestrane (or -lkestrane-logic)
#                                 works; for the prefix /usr on a multiarch system (Debian's,
#                                 MULTIARCH x86_64-linux-gnu) they are in PREFIX/lib/MULTIARCH,
#                                 which the dynamic linker and the compiler search unasked
#
# Every rule belongs to one of two components, which the Debian package splits into two packages
# (KestranePackaging.cmake): "runtime", what a program linked with libkestrane needs to run (the
# shared library and the data files that Paths_Kestrane names), and "development", what building
# against Kestrane needs (headers, the static library, the link libkestrane.so, CMake and
# pkg-config files).
include(KestraneLayout)
include(CMakePackageConfigHelpers)

set(kestrane_cmake_package_dir "lib/cmake/Kestrane")
set(kestrane_pkgconfig_dir "lib/pkgconfig")

# The defaults compiled into the library name the configured prefix; installing
# anywhere else would leave them pointing where nothing is. Staging for a
# package belongs in DESTDIR, which keeps the prefix.
install(CODE "
  string(REGEX REPLACE \"/+$\" \"\" kestrane_install_prefix \"\${CMAKE_INSTALL_PREFIX}\")
  if(NOT kestrane_install_prefix STREQUAL \"${KESTRANE_PREFIX}\")
    message(FATAL_ERROR \"Kestrane was configured for the prefix '${KESTRANE_PREFIX}',\"
      \" which its package metadata reports, and cannot be installed into\"
      \" '\${CMAKE_INSTALL_PREFIX}'. Configure again with\"
      \" -DCMAKE_INSTALL_PREFIX=\${CMAKE_INSTALL_PREFIX}, or stage with DESTDIR.\")
  endif()"
  ALL_COMPONENTS)

install(TARGETS kestrane kestrane-logic
  EXPORT KestraneTargets
  LIBRARY DESTINATION "${KESTRANE_INSTALL_DYNLIBDIR}"
    COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION "${KESTRANE_INSTALL_LIBDIR}" COMPONENT development
  RUNTIME DESTINATION "${KESTRANE_INSTALL_BINDIR}" COMPONENT runtime
  INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")

install(DIRECTORY
    "${PROJECT_SOURCE_DIR}/logic/include/"
    "${PROJECT_SOURCE_DIR}/package/include/"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}"
  COMPONENT development)

# The prover, where it was built (CaDiCaL found): its static library, headers and kestrane-prove,
# all for developers (the Debian runtime package holds the shared library alone, as a library
# package should). The library's link interface names CaDiCaL's static library where this build
# found it.
if(TARGET kestrane-prover)
  install(TARGETS kestrane-prover
    EXPORT KestraneTargets
    ARCHIVE DESTINATION "${KESTRANE_INSTALL_LIBDIR}" COMPONENT development
    INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
  install(DIRECTORY "${PROJECT_SOURCE_DIR}/prover/include/"
    DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}"
    COMPONENT development)
  install(TARGETS kestrane-prove
    RUNTIME DESTINATION "${KESTRANE_INSTALL_BINDIR}" COMPONENT development)
endif()
install(FILES "${PROJECT_BINARY_DIR}/include/kestrane/export.hpp"
    "${PROJECT_BINARY_DIR}/include/kestrane/runtime_kind.hpp"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/kestrane"
  COMPONENT development)

install(FILES "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/LICENSE"
  DESTINATION "${KESTRANE_INSTALL_DATADIR}"
  COMPONENT runtime)

# The libraries live where Paths_Kestrane says (getDynLibDir, getLibDir); links in the
# conventional directory make them found by the usual flags, and the shared one by its SONAME.
# That directory is lib/, except for the prefix /usr on a multiarch system, where it is the
# system's multiarch directory, which the dynamic linker searches without being told.
get_target_property(kestrane_soversion kestrane SOVERSION)
set(kestrane_soname "libkestrane.so.${kestrane_soversion}")
set(KESTRANE_LOADER_LINK OFF)
if(KESTRANE_PREFIX STREQUAL "/usr" AND CMAKE_LIBRARY_ARCHITECTURE)
  set(KESTRANE_LOADER_LINK ON)
  set(kestrane_link_destination "lib/${CMAKE_LIBRARY_ARCHITECTURE}")
  set(kestrane_link_up "../")
else()
  set(kestrane_link_destination "lib")
  set(kestrane_link_up "")
endif()
if(NOT WIN32)
  set(kestrane_link_dir "${PROJECT_BINARY_DIR}/library-links")
  file(REMOVE_RECURSE "${kestrane_link_dir}")
  file(MAKE_DIRECTORY "${kestrane_link_dir}")
  string(REGEX REPLACE "^lib/" "" kestrane_libdir_below_lib "${KESTRANE_INSTALL_LIBDIR}")
  string(REGEX REPLACE "^lib/" "" kestrane_dynlibdir_below_lib "${KESTRANE_INSTALL_DYNLIBDIR}")
  file(CREATE_LINK "${kestrane_link_up}${kestrane_dynlibdir_below_lib}/${kestrane_soname}"
    "${kestrane_link_dir}/${kestrane_soname}" SYMBOLIC)
  file(CREATE_LINK "${kestrane_soname}" "${kestrane_link_dir}/libkestrane.so" SYMBOLIC)
  file(CREATE_LINK "${kestrane_link_up}${kestrane_libdir_below_lib}/libkestrane-logic.a"
    "${kestrane_link_dir}/libkestrane-logic.a" SYMBOLIC)
  install(FILES "${kestrane_link_dir}/${kestrane_soname}"
    DESTINATION "${kestrane_link_destination}"
    COMPONENT runtime)
  install(FILES "${kestrane_link_dir}/libkestrane.so" "${kestrane_link_dir}/libkestrane-logic.a"
    DESTINATION "${kestrane_link_destination}"
    COMPONENT development)
endif()

# The two Debian packages: the runtime one named for the SONAME, as Debian names shared
# libraries, and the development one.
set(KESTRANE_DEBIAN_RUNTIME_PACKAGE "libkestrane${kestrane_soversion}")
set(KESTRANE_DEBIAN_DEVELOPMENT_PACKAGE "libkestrane-dev")

# The licence where Debian's tools and users look for it, in the machine-readable
# copyright format: the text of LICENSE, each line indented, blank lines as ".".
file(READ "${PROJECT_SOURCE_DIR}/LICENSE" kestrane_license)
string(STRIP "${kestrane_license}" kestrane_license)
string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" kestrane_license "${kestrane_license}")
string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" kestrane_license "${kestrane_license}")
string(REPLACE "\n" "\n " kestrane_license " ${kestrane_license}")
file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/copyright" @ONLY CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: @PROJECT_NAME@

Files: *
Copyright: The Kestrane authors
License: MIT
@kestrane_license@
")
# The package's changelog, in Debian's format (package/debian/changelog), compressed as Debian
# keeps it, with a fixed time stamp so that the package is the same at every build.
set(kestrane_changelog "${PROJECT_BINARY_DIR}/debian/changelog")
configure_file("${PROJECT_SOURCE_DIR}/package/debian/changelog" "${kestrane_changelog}" COPYONLY)
file(ARCHIVE_CREATE OUTPUT "${PROJECT_BINARY_DIR}/debian/changelog.gz"
  PATHS "${kestrane_changelog}" FORMAT raw COMPRESSION GZip MTIME 0)
# They belong to the Debian packages alone: excluded from a plain install, they are installed only
# when a component is installed on its own, as CPack does for each package.
foreach(component IN ITEMS RUNTIME DEVELOPMENT)
  string(TOLOWER "${component}" component_name)
  install(FILES "${PROJECT_BINARY_DIR}/copyright" "${PROJECT_BINARY_DIR}/debian/changelog.gz"
    DESTINATION "share/doc/${KESTRANE_DEBIAN_${component}_PACKAGE}"
    COMPONENT ${component_name}
    EXCLUDE_FROM_ALL)
endforeach()

# Elsewhere the shared library lives in a directory of its own that no loader
# searches: an installed consumer finds it through the run path that the
# package adds.
if(KESTRANE_LOADER_LINK)
  set(KESTRANE_PKGCONFIG_RPATH "")
else()
  set(KESTRANE_PKGCONFIG_RPATH "-Wl,-rpath,\${libdir} ")
  target_link_options(kestrane INTERFACE
    "$<INSTALL_INTERFACE:LINKER:-rpath,${KESTRANE_FULL_DYNLIBDIR}>")
endif()

install(EXPORT KestraneTargets
  NAMESPACE Kestrane::
  DESTINATION "${kestrane_cmake_package_dir}"
  COMPONENT development)
configure_package_config_file(
  "${PROJECT_SOURCE_DIR}/cmake/KestraneConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/KestraneConfig.cmake"
  INSTALL_DESTINATION "${kestrane_cmake_package_dir}"
  NO_SET_AND_CHECK_MACRO)
# Before 1.0 a minor release may break the interface, as SOVERSION says.
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/KestraneConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}"
  COMPATIBILITY SameMinorVersion)
install(FILES
    "${PROJECT_BINARY_DIR}/KestraneConfig.cmake"
    "${PROJECT_BINARY_DIR}/KestraneConfigVersion.cmake"
  DESTINATION "${kestrane_cmake_package_dir}"
  COMPONENT development)

# The kernel needs the platform's thread library, which has no .pc file.
string(JOIN " " KESTRANE_PKGCONFIG_THREADS ${CMAKE_THREAD_LIBS_INIT})
foreach(pc IN ITEMS kestrane kestrane-logic)
  configure_file("${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in"
    "${PROJECT_BINARY_DIR}/${pc}.pc" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/${pc}.pc"
    DESTINATION "${kestrane_pkgconfig_dir}"
    COMPONENT development)
endforeach()
