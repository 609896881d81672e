# Runs kestrane-prove once and checks its exit code and output: cmake -P with
#   PROGRAM  the program;  ARGS  its arguments (a list);  INPUT  a file for standard input
#   EXIT     the exit code wanted;  OUTPUT  a list of regular expressions that standard output
#            must all match;  ABSENT  one that it must not match
if(DEFINED INPUT)
  execute_process(COMMAND "${PROGRAM}" ${ARGS} INPUT_FILE "${INPUT}"
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
else()
  execute_process(COMMAND "${PROGRAM}" ${ARGS}
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
endif()
if(NOT code STREQUAL "${EXIT}")
  message(FATAL_ERROR "exit code ${code}, wanted ${EXIT}\nstdout:\n${out}\nstderr:\n${err}")
endif()
foreach(pattern IN LISTS OUTPUT)
  if(NOT out MATCHES "${pattern}")
    message(FATAL_ERROR "output does not match '${pattern}':\n${out}\nstderr:\n${err}")
  endif()
endforeach()
if(DEFINED ABSENT AND out MATCHES "${ABSENT}")
  message(FATAL_ERROR "output matches '${ABSENT}':\n${out}")
endif()
