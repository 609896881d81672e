// Paths_Kestrane: which version of Kestrane this is and where it is installed.
//
// Part of libkestrane only; the static kestrane-logic does not carry it.
//
// Each directory operation returns the value of its environment variable when
// that variable is set, and otherwise a default fixed when the library was
// built from its install prefix:
//
//   getBinDir      Kestrane_bindir      PREFIX/bin
//   getLibDir      Kestrane_libdir      PREFIX/lib/TAG/UNIT
//   getDynLibDir   Kestrane_dynlibdir   PREFIX/lib/TAG
//   getDataDir     Kestrane_datadir     PREFIX/share/TAG/PACKAGE
//   getLibexecDir  Kestrane_libexecdir  PREFIX/libexec/TAG/PACKAGE
//   getSysconfDir  Kestrane_sysconfdir  PREFIX/etc
//
// TAG names the platform and toolchain of the build (x86_64-linux-gcc-12.2.0),
// PACKAGE is "Kestrane-" and the version's text, UNIT is PACKAGE, "-" and a
// hash of the build's configuration. The defaults are absolute and never end
// in "/".
//
// Contract shared by the directory operations and getDataFileName:
// - The variable is read anew at every call; nothing read is remembered.
// - A set variable's bytes are returned exactly, without conversion, trimming
//   or any check that the directory exists. Set to the empty string, it yields
//   the empty string, not the default.
// - Input/output errors of the lookup yield the default. std::getenv reports
//   only one: no such variable. No bytes are converted, so no encoding error
//   can arise. Any exception raised while building the result (std::bad_alloc,
//   std::length_error) passes out unchanged.
// - Callable from any thread. No lock is taken around the lookup, so, as for
//   every reader of the environment, a concurrent setenv, putenv or unsetenv
//   in another thread is a data race that the program must rule out.
#pragma once

#include <kestrane/config.hpp>
#include <kestrane/export.hpp>
#include <kestrane/version.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace Paths_Kestrane {

// A package version: numbers, most significant first, and labels.
struct Version {
  std::vector<int> components;
  std::vector<std::string> tags;

  // The components joined by ".", then "-" and each tag: "0.1.0.0", "1.2-rc".
  KESTRANE_EXPORT std::string text() const;

  friend bool operator==(const Version&, const Version&) = default;
};

// This package's version: 0.1.0.0, no tags. Initialised while libkestrane is
// loaded, before the static initialisers of any code that links against it, and
// never destroyed: threads still running while the process exits may read it.
KESTRANE_EXPORT extern const Version& version;

KESTRANE_EXPORT std::string getBinDir();
KESTRANE_EXPORT std::string getLibDir();
KESTRANE_EXPORT std::string getDynLibDir();
KESTRANE_EXPORT std::string getDataDir();
KESTRANE_EXPORT std::string getLibexecDir();
KESTRANE_EXPORT std::string getSysconfDir();

// getDataDir(), "/", name: joined as they are, with exactly one "/" added
// whatever either side begins or ends with. The name is not examined (it may
// hold any bytes) and the file system is not consulted.
KESTRANE_EXPORT std::string getDataFileName(std::string_view name);

}  // namespace Paths_Kestrane
