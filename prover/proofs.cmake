# Proofs for the prover's theorems: G4ip derivations (proof.hpp), the oracle-steered search, the
# proof checker, the reference decider, the text and C++ forms. Part of Kestrane::prover.
target_sources(kestrane-prover PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/proof.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/proof_checker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/proof_output.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/proof_search.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/reference_decider.cpp)

if(KESTRANE_BUILD_TESTS)
  # The proof tests: one executable per facet, labelled `prover` as the prover's other tests.
  function(kestrane_add_proof_test name)
    add_executable(${name} ${ARGN})
    target_link_libraries(${name} PRIVATE Kestrane::prover GTest::gtest GTest::gtest_main)
    kestrane_warnings(${name})
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES LABELS prover)
  endfunction()
  kestrane_add_proof_test(kestrane-prover-proof-test ${CMAKE_CURRENT_LIST_DIR}/tests/proof_test.cpp)
  kestrane_add_proof_test(kestrane-prover-differential-test
    ${CMAKE_CURRENT_LIST_DIR}/tests/differential_test.cpp)
  # The ILTP theorems' proofs: slow (whole families), so also labelled prover-slow.
  set(KESTRANE_ILTP_DIR "${PROJECT_SOURCE_DIR}/../shared/iltp" CACHE PATH
    "The shared ILTP problems (sizes 1 to 20), for the prover's tests where present")
  add_executable(kestrane-prover-iltp-proof-test ${CMAKE_CURRENT_LIST_DIR}/tests/iltp_proof_test.cpp)
  target_link_libraries(kestrane-prover-iltp-proof-test PRIVATE
    Kestrane::prover GTest::gtest GTest::gtest_main)
  target_compile_definitions(kestrane-prover-iltp-proof-test PRIVATE
    KESTRANE_ILTP_DIR="${KESTRANE_ILTP_DIR}")
  kestrane_warnings(kestrane-prover-iltp-proof-test)
  gtest_discover_tests(kestrane-prover-iltp-proof-test DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS "prover;prover-slow")
endif()

if(KESTRANE_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING)
  # The emitted programs: each law of the tests' table, and the smallest ILTP theorems (where the
  # shared benchmark folder is present), written as a Kestrane program, compiled with the build's
  # compiler and the other one the project supports, and run (so not in a cross build, whose
  # compiler makes programs this machine does not run). A sanitizer build's flags go to the
  # build's own compiler only, whose runtime the library was built for.
  add_executable(kestrane-prover-emit-proof ${CMAKE_CURRENT_LIST_DIR}/tests/emit_proof.cpp)
  target_link_libraries(kestrane-prover-emit-proof PRIVATE Kestrane::prover)
  kestrane_warnings(kestrane-prover-emit-proof)

  set(kestrane_emitted_cases)
  file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/tests/support/laws.hpp" law_lines)
  set(in_theorems OFF)
  foreach(line IN LISTS law_lines)
    if(line MATCHES "non_theorems\\(\\) {")
      set(in_theorems OFF)
    elseif(line MATCHES "theorems\\(\\) {")
      set(in_theorems ON)
    elseif(in_theorems AND line MATCHES "^ *{\"([a-z_]+)\", \"")
      list(APPEND kestrane_emitted_cases "law|${CMAKE_MATCH_1}|${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(EXISTS "${KESTRANE_ILTP_DIR}/STATUS")
    file(STRINGS "${KESTRANE_ILTP_DIR}/STATUS" iltp_theorems REGEX "^SYJ2[0-9][0-9]\\+1\\.00[12]\\.p Theorem$")
    foreach(line IN LISTS iltp_theorems)
      string(REGEX REPLACE " Theorem$" "" file "${line}")
      string(REPLACE "+" "_" name "${file}")
      string(REPLACE ".p" "" name "${name}")
      list(APPEND kestrane_emitted_cases "tptp|${KESTRANE_ILTP_DIR}/${file}|${name}")
    endforeach()
  endif()

  set(emitted_includes
    "$<JOIN:$<TARGET_PROPERTY:kestrane-logic,INTERFACE_INCLUDE_DIRECTORIES>,|>")
  set(emitted_definitions
    "$<JOIN:$<TARGET_PROPERTY:kestrane-logic,INTERFACE_COMPILE_DEFINITIONS>,|>")
  set(emitted_compilers "${CMAKE_CXX_COMPILER}|${CMAKE_CXX_COMPILER_ID}|${CMAKE_CXX_FLAGS}")
  if(NOT CMAKE_CXX_FLAGS MATCHES "sanitize")
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      find_program(KESTRANE_EMITTED_OTHER_COMPILER NAMES g++-12 g++)
      set(other_id GNU)
    else()
      find_program(KESTRANE_EMITTED_OTHER_COMPILER NAMES clang++-14)
      set(other_id Clang)
    endif()
    if(KESTRANE_EMITTED_OTHER_COMPILER)
      list(APPEND emitted_compilers "${KESTRANE_EMITTED_OTHER_COMPILER}|${other_id}|")
    endif()
  endif()
  foreach(compiler_entry IN LISTS emitted_compilers)
    string(REPLACE "|" ";" compiler_entry "${compiler_entry}")
    list(GET compiler_entry 0 compiler)
    list(GET compiler_entry 1 compiler_id)
    list(LENGTH compiler_entry entry_length)
    set(flags "")
    if(entry_length GREATER 2)
      list(GET compiler_entry 2 flags)
    endif()
    string(TOLOWER "${compiler_id}" compiler_name)
    foreach(emitted_case IN LISTS kestrane_emitted_cases)
      string(REPLACE "|" ";" emitted_case "${emitted_case}")
      list(GET emitted_case 0 kind)
      list(GET emitted_case 1 what)
      list(GET emitted_case 2 name)
      set(test_name kestrane-prover-emitted-${compiler_name}.${name})
      add_test(NAME ${test_name}
        COMMAND "${CMAKE_COMMAND}"
          "-DEMITTER=$<TARGET_FILE:kestrane-prover-emit-proof>"
          "-DKIND=${kind}" "-DWHAT=${what}" "-DNAME=${name}"
          "-DCOMPILER=${compiler}" "-DFLAGS=${flags}"
          "-DINCLUDES=${emitted_includes}" "-DDEFINITIONS=${emitted_definitions}"
          "-DLIBRARY=$<TARGET_FILE:kestrane-logic>"
          "-DWORK=${CMAKE_CURRENT_BINARY_DIR}/emitted/${compiler_name}"
          -P "${CMAKE_CURRENT_LIST_DIR}/tests/emitted/compile_and_run.cmake")
      set_tests_properties(${test_name} PROPERTIES LABELS "prover;prover-emitted")
    endforeach()
    # The compiler checks the statement: swap's proof does not prove a & b -> b & b.
    set(test_name kestrane-prover-emitted-${compiler_name}.swap_with_a_wrong_statement)
    add_test(NAME ${test_name}
      COMMAND "${CMAKE_COMMAND}"
        "-DEMITTER=$<TARGET_FILE:kestrane-prover-emit-proof>"
        "-DKIND=law" "-DWHAT=swap" "-DNAME=swap_with_a_wrong_statement"
        "-DWRONG_STATEMENT=Fn<Pair<a, b>, Pair<b, b>>"
        "-DCOMPILER=${compiler}" "-DFLAGS=${flags}"
        "-DINCLUDES=${emitted_includes}" "-DDEFINITIONS=${emitted_definitions}"
        "-DLIBRARY=$<TARGET_FILE:kestrane-logic>"
        "-DWORK=${CMAKE_CURRENT_BINARY_DIR}/emitted/${compiler_name}"
        -P "${CMAKE_CURRENT_LIST_DIR}/tests/emitted/compile_and_run.cmake")
    set_tests_properties(${test_name} PROPERTIES LABELS "prover;prover-emitted")
  endforeach()
endif()
