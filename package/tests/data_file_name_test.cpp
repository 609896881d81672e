// getDataFileName: the data directory, one "/", the name, nothing examined.
#include "support.hpp"

#include <string_view>

namespace {

using namespace std::string_literals;
using kestrane_test::CleanEnvironment;
using kestrane_test::data_directory;
using kestrane_test::directories;
using kestrane_test::set_variable;
using kestrane_test::windows_environment;

// Feeds pairs of data directory and file name through Kestrane_datadir and compares the joined
// string byte for byte. Each fixture holds a CleanEnvironment, built before the test body and
// destroyed after it, so a body may set variables without undoing them. The parameterised cases
// set the variable, while the default cases leave it unset and expect the built-in directory in
// front.
struct JoinCase {
  const char* label;
  std::string data_directory;  // the variable's value
  std::string name;
  std::string expected;
};

void PrintTo(const JoinCase& join, std::ostream* out) { *out << join.label; }

class DataFileNameTest : public ::testing::TestWithParam<JoinCase> {
  CleanEnvironment environment_;
};

TEST_P(DataFileNameTest, JoinsTheSetDirectoryAndTheNameWithOneSlash) {
  const JoinCase& join = GetParam();
  // Setting an empty value on Windows removes the variable, so the call would answer with the
  // default directory instead of the expected "/file".
  if (windows_environment != nullptr && join.data_directory.empty()) {
    GTEST_SKIP() << windows_environment;
  }
  set_variable("Kestrane_datadir", join.data_directory);
  EXPECT_EQ(Paths_Kestrane::getDataFileName(join.name), join.expected);
}

// The s suffix keeps the length of the NUL case: "/d/a\0b"s holds six characters, where a plain
// literal converted to std::string would end after "/d/a".
INSTANTIATE_TEST_SUITE_P(
    Paths_Kestrane, DataFileNameTest,
    ::testing::Values(JoinCase{"plain", "/d", "file.txt", "/d/file.txt"},
                      JoinCase{"empty_name", "/d", "", "/d/"},
                      JoinCase{"directory_ends_in_slash", "/d/", "file", "/d//file"},
                      JoinCase{"empty_directory", "", "file", "/file"},
                      JoinCase{"absolute_name", "/d", "/etc/passwd", "/d//etc/passwd"},
                      JoinCase{"name_climbs_out", "rel", "../up", "rel/../up"},
                      JoinCase{"name_holds_nul", "/d", "a\0b"s, "/d/a\0b"s},
                      JoinCase{"name_not_utf8", "/d", "\xff", "/d/\xff"}),
    [](const auto& info) { return std::string(info.param.label); });

class DataFileNameDefaultTest : public ::testing::Test {
  CleanEnvironment environment_;
};

TEST_F(DataFileNameDefaultTest, UnsetVariableGivesTheDefaultDataDirectory) {
  EXPECT_EQ(Paths_Kestrane::getDataFileName("README.md"),
            data_directory().expected_default + "/README.md");
}

TEST_F(DataFileNameDefaultTest, ReadsOnlyTheDataDirectoryVariable) {
  for (const auto& directory : directories()) {
    // This compares pointers, not text, which works because both sides come from the same static
    // table.
    if (directory.variable != data_directory().variable) {
      set_variable(directory.variable, "/elsewhere");
    }
  }
  EXPECT_EQ(Paths_Kestrane::getDataFileName("x"), data_directory().expected_default + "/x");
}

}  // namespace
