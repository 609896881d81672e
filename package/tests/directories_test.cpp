// The six directory operations: defaults, environment overrides, and that each
// reads its own variable afresh at every call.
#include "support.hpp"

#include <algorithm>
#include <cctype>
#include <regex>
#include <tuple>

namespace {

using kestrane_test::CleanEnvironment;
using kestrane_test::directories;
using kestrane_test::Directory;
using kestrane_test::set_variable;
using kestrane_test::unset_variable;
using kestrane_test::windows_environment;

// Runs each row of the directories() table through three kinds of check: the default, changes
// between calls, and values that must come back untouched. The rows supply the function to call,
// the variable it reads and the default to expect, so a new row is tested without further code
// here. The fixtures' CleanEnvironment clears the table's variables before each body and restores
// them afterwards. This function turns a row into the suffix of its test's name.
std::string operation_name(const ::testing::TestParamInfo<Directory>& info) {
  return info.param.operation;
}

// Needs every other variable unset, as the fixture leaves them. Rows are told apart by the address
// of their variable name, and a copied row keeps that address, so the parameter still matches its
// table entry.
void expect_others_at_default(const Directory& changed) {
  for (const Directory& other : directories()) {
    if (other.variable != changed.variable) {
      EXPECT_EQ(other.get(), other.expected_default)
          << other.operation << " changed when only " << changed.variable << " was set";
    }
  }
}

class DirectoryTest : public ::testing::TestWithParam<Directory> {
  CleanEnvironment environment_;
};

TEST_P(DirectoryTest, UnsetVariableGivesTheDefaultAtEveryCall) {
  const Directory& directory = GetParam();
  EXPECT_EQ(directory.get(), directory.expected_default);
  // The repeated call would catch a first call that changed what later ones return.
  EXPECT_EQ(directory.get(), directory.expected_default);
}

TEST_P(DirectoryTest, SeesTheEnvironmentAsItIsAtEachCall) {
  if (windows_environment != nullptr) GTEST_SKIP() << windows_environment;
  const Directory& directory = GetParam();
  set_variable(directory.variable, "/first");
  EXPECT_EQ(directory.get(), "/first");
  set_variable(directory.variable, "/second");
  EXPECT_EQ(directory.get(), "/second");
  // A variable set to nothing still counts as set: the result is the empty string, and the default
  // returns only once the variable is removed.
  set_variable(directory.variable, "");
  EXPECT_EQ(directory.get(), "");
  unset_variable(directory.variable);
  EXPECT_EQ(directory.get(), directory.expected_default);
}

TEST_P(DirectoryTest, VariableNameIsCaseSensitive) {
  if (windows_environment != nullptr) GTEST_SKIP() << windows_environment;
  const Directory& directory = GetParam();
  std::string upper = directory.variable;
  // The lambda takes unsigned char because std::toupper is undefined for negative values other
  // than EOF. Kestrane_bindir becomes KESTRANE_BINDIR.
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  set_variable(upper.c_str(), "/upper/case");
  EXPECT_EQ(directory.get(), directory.expected_default);
  // CleanEnvironment restores only the names in the table, so this upper-case one would otherwise
  // leak into later tests in the process.
  unset_variable(upper.c_str());
}

INSTANTIATE_TEST_SUITE_P(Paths_Kestrane, DirectoryTest, ::testing::ValuesIn(directories()),
                         operation_name);

// Values that an implementation might be tempted to clean up, check or reject.
struct SetValue {
  const char* label;
  const char* text;
};

void PrintTo(const SetValue& value, std::ostream* out) { *out << value.label; }

const SetValue set_values[] = {
    {"absolute", "/opt/kestrane/elsewhere"},
    {"relative", "relative/dir"},
    {"trailing_slash", "/opt/kestrane/elsewhere/"},
    {"missing_directory", "/no/such/directory/anywhere"},
    {"empty", ""},
    {"blanks", "  blanks around\t"},
    {"not_utf8", "\xff\xfe not UTF-8"},
    {"separators", "a=b:c;d"},
};

class SetDirectoryTest : public ::testing::TestWithParam<std::tuple<Directory, SetValue>> {
  CleanEnvironment environment_;
};

TEST_P(SetDirectoryTest, ReturnsTheValueExactlyAndLeavesTheOthersAtTheirDefaults) {
  const auto& [directory, value] = GetParam();
  if (windows_environment != nullptr && std::string(value.text).empty()) {
    GTEST_SKIP() << windows_environment;
  }
  set_variable(directory.variable, value.text);
  EXPECT_EQ(directory.get(), value.text);
  expect_others_at_default(directory);
}

// Combine pairs each of the 6 directories with each of the 8 values, giving 48 tests with names
// such as getBinDir_trailing_slash. Labels therefore have to be unique and limited to letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Paths_Kestrane, SetDirectoryTest,
                         ::testing::Combine(::testing::ValuesIn(directories()),
                                            ::testing::ValuesIn(set_values)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).operation) + "_" +
                                  std::get<1>(info.param).label;
                         });

// regex_match must cover the whole string, so anything before the package id or after the 16
// lower-case hexadecimal digits fails.
TEST(UnitId, IsThePackageIdAndAHash) {
  EXPECT_TRUE(
      std::regex_match(kestrane_test::unit_id, std::regex("Kestrane-0\\.1\\.0\\.0-[0-9a-f]{16}")))
      << kestrane_test::unit_id;
}

}  // namespace
