// The directory lookups and the version's text (contract in Paths_Kestrane.hpp).
#include <kestrane/Paths_Kestrane.hpp>

#include "defaults.hpp"

#include <cstdio>
#include <cstdlib>

namespace Paths_Kestrane {
namespace {

// The variable's value, or the fallback when the lookup reports an input/output
// error. std::getenv has one: the variable is missing (nullptr). Exceptions
// from building the string are not input/output errors and are left to pass.
std::string directory(const char* variable, std::string_view fallback) {
  if (const char* value = std::getenv(variable)) {
    return std::string(value);
  }
  return std::string(fallback);
}

}  // namespace

std::string Version::text() const {
  std::string result;
  for (bool first = true; const int component : components) {
    if (!first) {
      result += '.';
    }
    first = false;
    // Not std::to_string: it would instantiate a libstdc++ digit table that
    // libkestrane then exports as a GNU-unique symbol, which also keeps the
    // library from ever being unloaded.
    char digits[16];
    const int length = std::snprintf(digits, sizeof digits, "%d", component);
    result.append(digits, static_cast<std::size_t>(length));
  }
  for (const std::string& tag : tags) {
    result += '-';
    result += tag;
  }
  return result;
}

std::string getBinDir() { return directory("Kestrane_bindir", detail::default_directories.bin); }

std::string getLibDir() { return directory("Kestrane_libdir", detail::default_directories.lib); }

std::string getDynLibDir() {
  return directory("Kestrane_dynlibdir", detail::default_directories.dynlib);
}

std::string getDataDir() { return directory("Kestrane_datadir", detail::default_directories.data); }

std::string getLibexecDir() {
  return directory("Kestrane_libexecdir", detail::default_directories.libexec);
}

std::string getSysconfDir() {
  return directory("Kestrane_sysconfdir", detail::default_directories.sysconf);
}

std::string getDataFileName(std::string_view name) {
  std::string path = getDataDir();
  path += '/';
  path += name;
  return path;
}

}  // namespace Paths_Kestrane
