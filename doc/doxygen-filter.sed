# Doxygen input filter for the public headers (doc/CMakeLists.txt): their comments are plain
# "//" comments that say what each declaration promises, so this turns them into "///" comments,
# which Doxygen reads. A header's opening comment describes the header (@file); formatting fences
# and section rules are not documentation and are left out.
1i\
/// @file
/^[[:space:]]*\/\/ *clang-format \(on\|off\)/s/.*//
/^[[:space:]]*\/\/ *---/s/.*//
s@^\([[:space:]]*\)//\( \|$\)@\1///\2@
# The comments write C++ as it is: "<" and "#" are text there, not HTML tags or links.
/^[[:space:]]*\/\/\/ @file$/!{
  /^[[:space:]]*\/\/\//{
    s/\([<>#]\)/\\\1/g
  }
}
