# kestrane_warnings(<target>): the project's warning set, as errors when
# KESTRANE_WARNINGS_AS_ERRORS is on (the development presets and CI turn it on;
# anyone else building from source, with another compiler or build type, gets
# the warnings without failing on them).
function(kestrane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(KESTRANE_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
