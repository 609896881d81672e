# Compiles one snippet (-DSOURCE) with -DCOMPILER, the include directories -DINCLUDES and the
# definitions -DDEFINITIONS (both separated by "|"), and checks the outcome against the snippet's
# own expectation line, one of
#   // expect-error: <regex>        compilation fails, and some diagnostic matches
#   // expect-first-error: <regex>  compilation fails, and the first error line matches: a setup
#                                   mistake must be named by the very first error a user reads
#   // expect-success               compilation succeeds
# A line "// flags: <flags>" adds compiler flags after the defaults (-std=c++20 -fsyntax-only), so
# that a later -std= takes their place. Run with cmake -P.
foreach(variable IN ITEMS COMPILER SOURCE)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "check_compile.cmake needs -D${variable}=...")
  endif()
endforeach()

file(STRINGS "${SOURCE}" expectations REGEX "^// expect-(error: .+|first-error: .+|success)$")
list(LENGTH expectations expectation_count)
if(NOT expectation_count EQUAL 1)
  message(FATAL_ERROR "${SOURCE}: needs exactly one '// expect-error: <regex>', "
                      "'// expect-first-error: <regex>' or '// expect-success' line, "
                      "found ${expectation_count}")
endif()

set(arguments -std=c++20 -fsyntax-only)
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

string(REGEX MATCH "^// expect-(first-)?error: " kind "${expectations}")
string(REPLACE "${kind}" "" expected "${expectations}")
if(result EQUAL 0)
  message(FATAL_ERROR "${SOURCE} compiled, but it must be rejected with: ${expected}")
endif()
if(kind STREQUAL "// expect-first-error: ")
  # g++ and clang both write "<file>:<line>:<column>: error: <message>" (or "fatal error:").
  string(REGEX MATCH "[^\n]*: (fatal )?error: [^\n]*" first_error "${output}")
  if(NOT first_error MATCHES "${expected}")
    message(FATAL_ERROR "${SOURCE}: the first error must match '${expected}', but it is:\n"
                        "${first_error}\nThe compiler said:\n${output}")
  endif()
elseif(NOT output MATCHES "${expected}")
  message(FATAL_ERROR "${SOURCE} was rejected, but no diagnostic matches '${expected}'. "
                      "The compiler said:\n${output}")
endif()
