# Compiles one snippet (-DSOURCE) with -DCOMPILER, the include directories -DINCLUDES and the
# definitions -DDEFINITIONS (both separated by "|"), and checks the outcome against what the
# snippet expects. Run with cmake -P.
#
# A snippet holds exactly one of:
#   // expect-error: <regex>            compilation fails, and the first error line matches
#   // expect-first-error: <regex>      the same (the spelling the setup checks use)
#   // expect-success                   compilation succeeds (a control for the setup)
# or a table of cases, each compiled on its own with the macro of its name defined (-DCASE=name
# selects one):
#   // case <name>: <regex>             compiled with -D<name>, fails, first error line matches
# A line "// flags: <flags>" adds compiler flags after the defaults (-std=c++20 -fsyntax-only), so
# that a later -std= takes their place. A line "// error-count: <n>" also checks that the compiler
# reports exactly n errors in all (a setup mistake must not bury its one line under more).
#
# The first line that reports an error is the one a user reads, and it must name the mistake by
# itself.
foreach(variable IN ITEMS COMPILER SOURCE)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "check_compile.cmake needs -D${variable}=...")
  endif()
endforeach()

set(arguments -std=c++20 -fsyntax-only)
if(DEFINED CASE)
  file(STRINGS "${SOURCE}" expectations REGEX "^// case ${CASE}: .+$")
  list(APPEND arguments "-D${CASE}")
  set(expected_prefix "^// case ${CASE}: ")
else()
  file(STRINGS "${SOURCE}" expectations REGEX "^// expect-((first-)?error: .+|success)$")
  set(expected_prefix "^// expect-(first-)?error: ")
endif()
list(LENGTH expectations expectation_count)
if(NOT expectation_count EQUAL 1)
  message(FATAL_ERROR "${SOURCE}: needs exactly one expectation line for this check, "
                      "found ${expectation_count}")
endif()

file(STRINGS "${SOURCE}" extra_flags REGEX "^// flags: .+$")
foreach(line IN LISTS extra_flags)
  string(REGEX REPLACE "^// flags: " "" line "${line}")
  separate_arguments(line UNIX_COMMAND "${line}")
  list(APPEND arguments ${line})
endforeach()
# INCLUDES and DEFINITIONS arrive "|"-separated; each non-empty entry becomes one -I or -D flag.
foreach(variable_and_flag IN ITEMS "INCLUDES;-I" "DEFINITIONS;-D")
  list(GET variable_and_flag 0 variable)
  list(GET variable_and_flag 1 flag)
  string(REPLACE "|" ";" entries "${${variable}}")
  foreach(entry IN LISTS entries)
    if(NOT entry STREQUAL "")
      list(APPEND arguments "${flag}${entry}")
    endif()
  endforeach()
endforeach()

execute_process(
  COMMAND "${COMPILER}" ${arguments} "${SOURCE}"
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)

if(expectations STREQUAL "// expect-success")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${SOURCE} should compile, but the compiler said:\n${output}")
  endif()
  return()
endif()

string(REGEX REPLACE "${expected_prefix}" "" expected "${expectations}")
if(result EQUAL 0)
  message(FATAL_ERROR "${SOURCE} ${CASE} compiled, but it must be rejected with: ${expected}")
endif()
# g++ and clang both write "<file>:<line>:<column>: error: <message>" (or "fatal error:").
string(REGEX MATCH "[^\n]*(fatal )?error: [^\n]*" first_error "${output}")
if(NOT first_error MATCHES "${expected}")
  message(FATAL_ERROR "${SOURCE} ${CASE} was rejected, but its first error does not match "
                      "'${expected}'. The compiler said:\n${output}")
endif()

file(STRINGS "${SOURCE}" error_count_lines REGEX "^// error-count: [0-9]+$")
if(error_count_lines)
  string(REGEX REPLACE "^// error-count: " "" expected_count "${error_count_lines}")
  # A message's own semicolons would split the list of errors.
  string(REPLACE ";" "," plain_output "${output}")
  string(REGEX MATCHALL "(^|\n)[^\n]*: (fatal )?error: " error_lines "${plain_output}")
  list(LENGTH error_lines count)
  if(NOT count EQUAL expected_count)
    message(FATAL_ERROR "${SOURCE} ${CASE} was rejected with ${count} errors, not "
                        "${expected_count}. The compiler said:\n${output}")
  endif()
endif()
