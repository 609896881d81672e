// The installation directories that Paths_Kestrane reports when no
// environment variable overrides them. Defined in the source file that the
// build generates from defaults.cpp.in, out of the install prefix, the platform
// tag and the unit id (cmake/KestraneLayout.cmake).
#pragma once

#include <string_view>

namespace Paths_Kestrane::detail {

struct DefaultDirectories {
  std::string_view bin;
  std::string_view lib;
  std::string_view dynlib;
  std::string_view data;
  std::string_view libexec;
  std::string_view sysconf;
};

// Constant-initialised: there is nothing to build at run time, so no first use
// for threads to race on.
extern const DefaultDirectories default_directories;

}  // namespace Paths_Kestrane::detail
