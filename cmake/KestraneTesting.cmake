# kestrane_add_test(<name> <sources>...): a GoogleTest executable against the static kernel,
# with warnings as errors, registered with CTest test by test.
function(kestrane_add_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE Kestrane::logic GTest::gtest GTest::gtest_main)
  kestrane_warnings(${name})
  # ThreadSanitizer's runtime defines operator new, so the allocation counter cannot replace it;
  # it wraps it instead.
  if("support/allocation_counter.cpp" IN_LIST ARGN AND CMAKE_CXX_FLAGS MATCHES "sanitize=thread")
    target_link_options(${name} PRIVATE "LINKER:--wrap=_Znwm" "LINKER:--wrap=_Znam")
  endif()
  # A cross build's tests run under user-mode emulation, many times slower: the few tests whose
  # size is what makes them slow (deep chains) run at reduced sizes there.
  if(CMAKE_CROSSCOMPILING)
    target_compile_definitions(${name} PRIVATE KESTRANE_TEST_EMULATED=1)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES LABELS kernel)
endfunction()
