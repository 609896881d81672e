// The package version and the text of a version; the compile-time version macros agree with both
// the library and the CMake project.
#include <kestrane/Paths_Kestrane.hpp>
#include <kestrane/version.hpp>

#include <gtest/gtest.h>

#include <string>

namespace {

using Paths_Kestrane::Version;

TEST(PackageVersion, IsZeroOneZeroZeroWithoutTags) {
  EXPECT_EQ(Paths_Kestrane::version.components, (std::vector<int>{0, 1, 0, 0}));
  EXPECT_TRUE(Paths_Kestrane::version.tags.empty());
  EXPECT_EQ(Paths_Kestrane::version.text(), "0.1.0.0");
}

// The build hands over CMake's project version as KESTRANE_TEST_PROJECT_VERSION.
TEST(VersionMacros, AgreeWithTheCMakeProjectAndTheLibrary) {
  // Both sides are C strings, so EXPECT_STREQ compares their characters; EXPECT_EQ would compare
  // addresses.
  EXPECT_STREQ(KESTRANE_VERSION_STRING, KESTRANE_TEST_PROJECT_VERSION);
  EXPECT_EQ(KESTRANE_VERSION_STRING, Paths_Kestrane::version.text());
  EXPECT_EQ(Paths_Kestrane::version.components,
            (std::vector<int>{KESTRANE_VERSION_MAJOR, KESTRANE_VERSION_MINOR,
                              KESTRANE_VERSION_PATCH, KESTRANE_VERSION_TWEAK}));
  const std::string components =
      std::to_string(KESTRANE_VERSION_MAJOR) + "." + std::to_string(KESTRANE_VERSION_MINOR) + "." +
      std::to_string(KESTRANE_VERSION_PATCH) + "." + std::to_string(KESTRANE_VERSION_TWEAK);
  EXPECT_EQ(components, KESTRANE_TEST_PROJECT_VERSION);
}

TEST(VersionMacros, CombinedNumberGivesEachComponentTwoDigits) {
  static_assert(KESTRANE_VERSION == KESTRANE_VERSION_MAJOR * 1000000 +
                                        KESTRANE_VERSION_MINOR * 10000 +
                                        KESTRANE_VERSION_PATCH * 100 + KESTRANE_VERSION_TWEAK);
  static_assert(KESTRANE_VERSION_MINOR < 100 && KESTRANE_VERSION_PATCH < 100 &&
                KESTRANE_VERSION_TWEAK < 100);
  EXPECT_EQ(KESTRANE_VERSION, 10000);
}

struct TextCase {
  Version version;
  std::string text;
};

// The quotes keep the case with empty text visible in a failure message.
void PrintTo(const TextCase& text_case, std::ostream* out) { *out << '"' << text_case.text << '"'; }

class VersionTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(VersionTextTest, JoinsComponentsWithDotsAndTagsWithHyphens) {
  EXPECT_EQ(GetParam().version.text(), GetParam().text);
}

// The first case shows that no components and no tags give an empty string, and "1-a-b" that each
// tag gets its own hyphen.
INSTANTIATE_TEST_SUITE_P(Paths_Kestrane, VersionTextTest,
                         ::testing::Values(TextCase{{{}, {}}, ""}, TextCase{{{7}, {}}, "7"},
                                           TextCase{{{1, 10, 0}, {}}, "1.10.0"},
                                           TextCase{{{2, 0}, {"rc1"}}, "2.0-rc1"},
                                           TextCase{{{1}, {"a", "b"}}, "1-a-b"}));

TEST(Version, EqualityComparesComponentsAndTags) {
  EXPECT_EQ((Version{{0, 1, 0, 0}, {}}), Paths_Kestrane::version);
  EXPECT_NE((Version{{0, 1, 0}, {}}), Paths_Kestrane::version);
  EXPECT_NE((Version{{0, 1, 0, 0}, {"x"}}), Paths_Kestrane::version);
}

}  // namespace
