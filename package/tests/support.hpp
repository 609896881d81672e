// Test support for Paths_Kestrane: the expected defaults, worked out here
// independently of the generated source, and a fixture that gives each test a
// process environment without the six variables.
#pragma once

#include <kestrane/Paths_Kestrane.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>

namespace kestrane_test {

// processor-os-compiler-version, from the compiler's own predefined macros
// rather than from the build's computation of the tag.
inline std::string expected_platform_tag() {
#if defined(__x86_64__)
  std::string tag = "x86_64";
#elif defined(__aarch64__)
  std::string tag = "aarch64";
#else
#error "add this processor's name as CMAKE_SYSTEM_PROCESSOR spells it"
#endif
#if defined(__linux__)
  tag += "-linux";
#elif defined(_WIN32)
  tag += "-windows";
#else
#error "add this operating system's name as CMAKE_SYSTEM_NAME spells it"
#endif
#if defined(__clang__)
  tag += "-clang-" + std::to_string(__clang_major__) + "." + std::to_string(__clang_minor__) + "." +
         std::to_string(__clang_patchlevel__);
#elif defined(__GNUC__)
  tag += "-gcc-" + std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) + "." +
         std::to_string(__GNUC_PATCHLEVEL__);
#else
#error "add this compiler's name as CMAKE_CXX_COMPILER_ID spells it, in lower case"
#endif
  return tag;
}

// Set by the build: the configured prefix without a trailing "/", and the unit id.
inline const std::string prefix = KESTRANE_TEST_PREFIX;
inline const std::string unit_id = KESTRANE_TEST_UNIT_ID;
inline const std::string package_id = "Kestrane-0.1.0.0";

struct Directory {
  const char* operation;
  const char* variable;
  std::string (*get)();
  std::string expected_default;
};

inline const std::array<Directory, 6>& directories() {
  static const std::array<Directory, 6> table{{
      {"getBinDir", "Kestrane_bindir", Paths_Kestrane::getBinDir, prefix + "/bin"},
      {"getLibDir", "Kestrane_libdir", Paths_Kestrane::getLibDir,
       prefix + "/lib/" + expected_platform_tag() + "/" + unit_id},
      {"getDynLibDir", "Kestrane_dynlibdir", Paths_Kestrane::getDynLibDir,
       prefix + "/lib/" + expected_platform_tag()},
      {"getDataDir", "Kestrane_datadir", Paths_Kestrane::getDataDir,
       prefix + "/share/" + expected_platform_tag() + "/" + package_id},
      {"getLibexecDir", "Kestrane_libexecdir", Paths_Kestrane::getLibexecDir,
       prefix + "/libexec/" + expected_platform_tag() + "/" + package_id},
      {"getSysconfDir", "Kestrane_sysconfdir", Paths_Kestrane::getSysconfDir, prefix + "/etc"},
  }};
  return table;
}

inline void PrintTo(const Directory& directory, std::ostream* out) { *out << directory.operation; }

inline const Directory& data_directory() { return directories()[3]; }

#if defined(_WIN32)
// Why a case cannot run on Windows, where variables cannot hold the empty string (setting one to
// it removes it) and their names are not case-sensitive; nullptr elsewhere.
inline constexpr const char* windows_environment =
    "Windows: a variable set to the empty string is removed, and names are not case-sensitive";
#else
inline constexpr const char* windows_environment = nullptr;
#endif

#if defined(_WIN32)
// Windows has no setenv; _putenv_s with an empty value removes the variable.
inline void set_variable(const char* name, const std::string& value) {
  EXPECT_EQ(::_putenv_s(name, value.c_str()), 0) << name;
}

inline void unset_variable(const char* name) { EXPECT_EQ(::_putenv_s(name, ""), 0) << name; }
#else
inline void set_variable(const char* name, const std::string& value) {
  EXPECT_EQ(::setenv(name, value.c_str(), 1), 0) << name;
}

inline void unset_variable(const char* name) { EXPECT_EQ(::unsetenv(name), 0) << name; }
#endif

// For its lifetime, the six variables are unset; afterwards they are as before.
class CleanEnvironment {
 public:
  CleanEnvironment() {
    for (std::size_t i = 0; i < saved_.size(); ++i) {
      const char* variable = directories()[i].variable;
      if (const char* value = std::getenv(variable)) {
        saved_[i] = value;
      }
      unset_variable(variable);
    }
  }

  ~CleanEnvironment() {
    for (std::size_t i = 0; i < saved_.size(); ++i) {
      const char* variable = directories()[i].variable;
      if (saved_[i]) {
        set_variable(variable, *saved_[i]);
      } else {
        unset_variable(variable);
      }
    }
  }

  CleanEnvironment(const CleanEnvironment&) = delete;
  CleanEnvironment& operator=(const CleanEnvironment&) = delete;

 private:
  std::array<std::optional<std::string>, 6> saved_;
};

}  // namespace kestrane_test
