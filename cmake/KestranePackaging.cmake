# The Debian package, built by CPack from the install rules (KestraneInstall.cmake), so that it
# holds exactly what `cmake --install` puts in place, at the same paths, which the compiled
# defaults of Paths_Kestrane name. Configured only when Kestrane is the top-level project and
# installs; a parent that embeds Kestrane packages its own way.
#
#   cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr
#   cmake --build build
#   cd build && cpack -G DEB       # libkestrane1_0.1.0.0_amd64.deb, libkestrane-dev_0.1.0.0_amd64.deb
#
# Two packages, as Debian splits a library: the runtime package, named for the shared library's
# SONAME (libkestrane.so.1: libkestrane1), holds what a program linked with libkestrane needs to
# run; the development package holds what building against Kestrane needs and depends on the
# runtime package of the same version. The components of the install rules say which file goes
# where.
#
# A Debian package belongs under /usr: configure with that prefix. The package is staged with
# DESTDIR, keeping the configured prefix, which the install rules insist on.
if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()

set(CPACK_PACKAGE_NAME "kestrane")
set(CPACK_PACKAGE_VENDOR "The Kestrane authors")
# The project has no e-mail address; problems are reported on its issue tracker.
set(CPACK_PACKAGE_CONTACT "The Kestrane authors")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
# Each package's description below starts with a summary line of its own. CPack would precede
# both with the project's description, unless the summary is left at CPack's own default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_GENERATOR "DEB")

set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX "${KESTRANE_PREFIX}")

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Kestrane authors")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")

set(kestrane_about
  "Kestrane writes proofs of propositional logic as C++20 programs: a proposition is a type and\n"
  "a proof a value of that type, built from shared, memoised, thread-safe deferred cells.\n")
string(JOIN "" CPACK_DEBIAN_RUNTIME_DESCRIPTION
  "${PROJECT_DESCRIPTION}\n" ${kestrane_about}
  "This package holds the shared library libkestrane (proof kernel and package metadata) and\n"
  "the data files that its package metadata names.")
string(JOIN "" CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
  "${PROJECT_DESCRIPTION} (development files)\n" ${kestrane_about}
  "This package holds the headers, the static library libkestrane-logic (proof kernel only),\n"
  "the link to libkestrane for the linker, and the CMake package and pkg-config files for both\n"
  "libraries. Link one of the two libraries, not both.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME "${KESTRANE_DEBIAN_RUNTIME_PACKAGE}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION "libs")
# Depends is computed from what the shared library links (dpkg-shlibdeps, in dpkg-dev); the shlibs
# file tells packages built against it what to depend on, and the ldconfig trigger refreshes the
# loader's cache.
# (CPack generates the shlibs file and the postinst and postrm that run ldconfig for the package
# that holds the shared library, the runtime one.)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME "${KESTRANE_DEBIAN_DEVELOPMENT_PACKAGE}")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION "libdevel")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
  "${KESTRANE_DEBIAN_RUNTIME_PACKAGE} (= ${PROJECT_VERSION})")

include(CPack)
