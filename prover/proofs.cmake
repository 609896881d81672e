# Proofs for the prover's theorems: G4ip derivations (proof.hpp), the oracle-steered search, the
# proof checker, the reference decider, the text and C++ forms. Part of Kestrane::prover.
target_sources(kestrane-prover PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/proof.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/proof_checker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/proof_output.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/proof_search.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/reference_decider.cpp)

if(KESTRANE_BUILD_TESTS)
  add_executable(kestrane-prover-emit-law ${CMAKE_CURRENT_LIST_DIR}/tests/emit_law.cpp)
  target_link_libraries(kestrane-prover-emit-law PRIVATE Kestrane::prover)
  kestrane_warnings(kestrane-prover-emit-law)
endif()

if(KESTRANE_BUILD_TESTS)
  # The proof tests: one executable per facet, labelled `prover` as the prover's other tests.
  function(kestrane_add_proof_test name)
    add_executable(${name} ${ARGN})
    target_link_libraries(${name} PRIVATE Kestrane::prover GTest::gtest GTest::gtest_main)
    kestrane_warnings(${name})
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES LABELS prover)
  endfunction()
  kestrane_add_proof_test(kestrane-prover-proof-test ${CMAKE_CURRENT_LIST_DIR}/tests/proof_test.cpp)
endif()
