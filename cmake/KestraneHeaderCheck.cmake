# kestrane_header_check(<target> <header>... LINK <library>): builds one tiny
# translation unit per header, each including that header alone (twice, so that a missing
# include guard shows too). A header that leans on something it does not include itself fails
# the build of <target>.
function(kestrane_header_check target)
  cmake_parse_arguments(PARSE_ARGV 1 check "" "LINK" "")
  set(sources)
  foreach(header IN LISTS check_UNPARSED_ARGUMENTS)
    string(MAKE_C_IDENTIFIER "${header}" stem)
    set(source "${CMAKE_CURRENT_BINARY_DIR}/${target}/${stem}.cpp")
    file(CONFIGURE OUTPUT "${source}" CONTENT
      "// Generated: checks that <${header}> compiles on its own.\n#include <${header}>\n#include <${header}>\n")
    list(APPEND sources "${source}")
  endforeach()
  add_library(${target} OBJECT ${sources})
  target_link_libraries(${target} PRIVATE ${check_LINK})
  kestrane_warnings(${target})
endfunction()
