# kestrane_warnings(<target>): the project's warning set, as errors unless
# KESTRANE_WARNINGS_AS_ERRORS is off (a consumer building us as a subproject).
function(kestrane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(KESTRANE_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
