# One emitted-program test: writes the program proving a law or a TPTP problem (-DEMITTER,
# -DKIND=law|tptp, -DWHAT), compiles it with -DCOMPILER against the kernel's headers and static
# library (-DINCLUDES and -DDEFINITIONS, "|"-separated; -DLIBRARY; -DFLAGS, the build's own
# flags), runs it, and checks that it ran the proof. Run with cmake -P; -DWORK is its directory.
#
# With -DWRONG_STATEMENT=<C++ type>, the program's Statement is replaced by that type before it is
# compiled, and the compiler must reject the program: the statement is what the compiler checks.
foreach(variable IN ITEMS EMITTER KIND WHAT COMPILER LIBRARY WORK NAME)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "compile_and_run.cmake needs -D${variable}=...")
  endif()
endforeach()
file(MAKE_DIRECTORY "${WORK}")
set(source "${WORK}/${NAME}.cpp")
set(program "${WORK}/${NAME}")

execute_process(COMMAND "${EMITTER}" "${KIND}" "${WHAT}" "${source}"
  RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the emitter failed for ${WHAT}:\n${errors}")
endif()

if(DEFINED WRONG_STATEMENT)
  file(READ "${source}" program_text)
  string(REGEX REPLACE "using Statement = [^;]*;" "using Statement = ${WRONG_STATEMENT};"
    changed "${program_text}")
  if(changed STREQUAL program_text)
    message(FATAL_ERROR "${source} states no Statement to replace")
  endif()
  file(WRITE "${source}" "${changed}")
endif()

set(arguments -std=c++20 -Wall -Wextra -Wpedantic -Werror)
separate_arguments(extra UNIX_COMMAND "${FLAGS}")
list(APPEND arguments ${extra})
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
  COMMAND "${COMPILER}" ${arguments} "${source}" "${LIBRARY}" -pthread -o "${program}"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(DEFINED WRONG_STATEMENT)
  if(result EQUAL 0)
    message(FATAL_ERROR "${source} compiled with the wrong statement ${WRONG_STATEMENT}")
  endif()
  # g++ and clang both reject the theorem's return: its proof is not of the type it claims.
  if(NOT output MATCHES "error: (could not convert|no viable conversion from returned value)")
    message(FATAL_ERROR "${source} was rejected, but not for the statement:\n${output}")
  endif()
  return()
endif()
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${source} does not compile with ${COMPILER}:\n${output}")
endif()

execute_process(COMMAND "${program}" RESULT_VARIABLE result OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR NOT output MATCHES "^checked: the proof ran on sample evidence")
  message(FATAL_ERROR "${program} failed (exit ${result}):\n${output}")
endif()
