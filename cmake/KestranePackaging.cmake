# The Debian package, built by CPack from the install rules (KestraneInstall.cmake), so that it
# holds exactly what `cmake --install` puts in place, at the same paths, which the compiled
# defaults of Paths_Kestrane name. Configured only when Kestrane is the top-level project and
# installs; a parent that embeds Kestrane packages its own way.
#
#   cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr
#   cmake --build build
#   cd build && cpack -G DEB       # kestrane_0.1.0.0_amd64.deb
#
# A Debian package belongs under /usr: configure with that prefix. The package is staged with
# DESTDIR, keeping the configured prefix, which the install rules insist on.
if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()

set(CPACK_PACKAGE_NAME "${KESTRANE_DEBIAN_PACKAGE}")
set(CPACK_PACKAGE_VENDOR "The Kestrane authors")
set(CPACK_PACKAGE_CONTACT "The Kestrane authors")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
  "Kestrane writes proofs of propositional logic as C++20 programs: a proposition is a type and\n"
  "a proof a value of that type, built from shared, memoised, thread-safe deferred cells.\n"
  "This package holds the shared library libkestrane (proof kernel and package metadata), the\n"
  "static library libkestrane-logic (proof kernel only), the headers, and the CMake package and\n"
  "pkg-config files for both. Link one of the two libraries, not both.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_GENERATOR "DEB")

set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX "${KESTRANE_PREFIX}")

set(CPACK_DEBIAN_PACKAGE_NAME "${KESTRANE_DEBIAN_PACKAGE}")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Kestrane authors")
set(CPACK_DEBIAN_PACKAGE_SECTION "libdevel")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# Depends is computed from what the shared library links (dpkg-shlibdeps, in dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
