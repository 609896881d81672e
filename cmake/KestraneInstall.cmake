# Installation rules: lay the package out where Paths_Kestrane says it is
# (cmake/KestraneLayout.cmake), and describe that layout to consumers through a
# CMake package (find_package(Kestrane)) and pkg-config files.
#
#   PREFIX/lib/TAG/               libkestrane.so*           (getDynLibDir)
#   PREFIX/lib/TAG/UNIT/          libkestrane-logic.a       (getLibDir)
#   PREFIX/share/TAG/PACKAGE/     README.md, LICENSE        (getDataDir)
#   PREFIX/share/doc/kestrane/    copyright (the licence, in Debian's format)
#   PREFIX/include/kestrane/      headers
#   PREFIX/lib/cmake/Kestrane/    CMake package
#   PREFIX/lib/pkgconfig/         kestrane.pc, kestrane-logic.pc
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
  endif()")

install(TARGETS kestrane kestrane-logic
  EXPORT KestraneTargets
  LIBRARY DESTINATION "${KESTRANE_INSTALL_DYNLIBDIR}"
  ARCHIVE DESTINATION "${KESTRANE_INSTALL_LIBDIR}"
  RUNTIME DESTINATION "${KESTRANE_INSTALL_BINDIR}"
  INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")

install(DIRECTORY
    "${PROJECT_SOURCE_DIR}/logic/include/"
    "${PROJECT_SOURCE_DIR}/package/include/"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
install(FILES "${PROJECT_BINARY_DIR}/include/kestrane/export.hpp"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/kestrane")

install(FILES "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/LICENSE"
  DESTINATION "${KESTRANE_INSTALL_DATADIR}")

# The licence where Debian's tools and users look for it, in the machine-readable
# copyright format: the text of LICENSE, each line indented, blank lines as ".".
set(KESTRANE_DEBIAN_PACKAGE "kestrane")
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
install(FILES "${PROJECT_BINARY_DIR}/copyright"
  DESTINATION "share/doc/${KESTRANE_DEBIAN_PACKAGE}")

# The shared library lives in a directory of its own that no loader searches:
# an installed consumer finds it through the run path that the package adds.
target_link_options(kestrane INTERFACE
  "$<INSTALL_INTERFACE:LINKER:-rpath,${KESTRANE_FULL_DYNLIBDIR}>")

install(EXPORT KestraneTargets
  NAMESPACE Kestrane::
  DESTINATION "${kestrane_cmake_package_dir}")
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
  DESTINATION "${kestrane_cmake_package_dir}")

# The kernel needs the platform's thread library, which has no .pc file.
string(JOIN " " KESTRANE_PKGCONFIG_THREADS ${CMAKE_THREAD_LIBS_INIT})
foreach(pc IN ITEMS kestrane kestrane-logic)
  configure_file("${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in"
    "${PROJECT_BINARY_DIR}/${pc}.pc" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/${pc}.pc"
    DESTINATION "${kestrane_pkgconfig_dir}")
endforeach()
