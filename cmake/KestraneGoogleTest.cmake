# GoogleTest for the tests: the installed package where the target has one; otherwise (a cross
# build, whose target has no GoogleTest installed) built here from the sources that Debian's
# googletest package puts in /usr/src/googletest, or from KESTRANE_GOOGLETEST_SOURCE_DIR. Either
# way the tests link GTest::gtest and GTest::gtest_main.
set(KESTRANE_GOOGLETEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH
  "GoogleTest sources to build when no GoogleTest package is found for the target")

find_package(GTest QUIET)
if(NOT GTest_FOUND)
  if(NOT EXISTS "${KESTRANE_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR
      "GoogleTest not found for the target, nor its sources in ${KESTRANE_GOOGLETEST_SOURCE_DIR}"
      " (Debian: apt-get install libgtest-dev, or googletest for the sources; or set"
      " KESTRANE_GOOGLETEST_SOURCE_DIR, or KESTRANE_BUILD_TESTS=OFF)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory("${KESTRANE_GOOGLETEST_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/googletest"
    EXCLUDE_FROM_ALL SYSTEM)
  if(NOT TARGET GTest::gtest)  # GoogleTest 1.11 and later define these names themselves
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
endif()
