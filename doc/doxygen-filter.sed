# Doxygen input filter for the public headers (doc/CMakeLists.txt): their comments are plain
# "//" comments that say what each declaration promises, so this turns them into "///" comments,
# which Doxygen reads. A header's opening comment describes the header (@file); formatting fences
# and section rules are not documentation and are left out.
1i\
/// @file
/^[[:space:]]*\/\/ *clang-format \(on\|off\)/s/.*//
/^[[:space:]]*\/\/ *---/s/.*//
s@^\([[:space:]]*\)//\( \|$\)@\1///\2@
# An operation's constant shows as what it is to a user, a constant object (its comment says what
# it proves and forces), not as its type from namespace detail.
s/^\(inline constexpr \)detail::[A-Za-z0-9_]*\(<[A-Za-z0-9_, ]*>\)\{0,1\} \([A-Za-z0-9_]*\){};$/\1auto \3{};/
# The comments write C++ as it is: "<" and "#" are text there, not HTML tags or links.
/^[[:space:]]*\/\/\/ @file$/!{
  /^[[:space:]]*\/\/\//{
    s/\([<>#]\)/\\\1/g
  }
}
