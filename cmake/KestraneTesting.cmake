# kestrane_add_test(<name> [NATIVE_RUNTIME] [POSIX] <sources>...): a GoogleTest executable
# against the static kernel, with warnings as errors, registered with CTest test by test, with the
# label `kernel`.
#   NATIVE_RUNTIME  it tests what only the native runtime promises (stack segments and unbounded
#                   depth, slabs, threads known process-wide): labelled `native-runtime` instead,
#                   and left out of a build of the portable runtime
#   POSIX           it needs POSIX (fork, mmap, ucontext, /proc): left out of a Windows build
function(kestrane_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 test "NATIVE_RUNTIME;POSIX" "" "")
  set(label kernel)
  if(test_NATIVE_RUNTIME)
    if(NOT KESTRANE_RUNTIME STREQUAL "native")
      return()
    endif()
    set(label native-runtime)
  endif()
  if(test_POSIX AND WIN32)
    return()
  endif()
  set(sources ${test_UNPARSED_ARGUMENTS})
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE Kestrane::logic GTest::gtest GTest::gtest_main)
  kestrane_warnings(${name})
  # ThreadSanitizer's runtime defines operator new, so the allocation counter cannot replace it;
  # it wraps it instead.
  if("support/allocation_counter.cpp" IN_LIST sources AND CMAKE_CXX_FLAGS MATCHES "sanitize=thread")
    target_link_options(${name} PRIVATE "LINKER:--wrap=_Znwm" "LINKER:--wrap=_Znam")
  endif()
  # A cross build's tests run under user-mode emulation, many times slower: the few tests whose
  # size is what makes them slow (deep chains) run at reduced sizes there.
  if(CMAKE_CROSSCOMPILING)
    target_compile_definitions(${name} PRIVATE KESTRANE_TEST_EMULATED=1)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES LABELS ${label})
endfunction()
