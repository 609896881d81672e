// The package version and the text of a version.
#include <kestrane/Paths_Kestrane.hpp>

#include <gtest/gtest.h>

namespace {

using Paths_Kestrane::Version;

TEST(PackageVersion, IsZeroOneZeroZeroWithoutTags) {
  EXPECT_EQ(Paths_Kestrane::version.components, (std::vector<int>{0, 1, 0, 0}));
  EXPECT_TRUE(Paths_Kestrane::version.tags.empty());
  EXPECT_EQ(Paths_Kestrane::version.text(), "0.1.0.0");
}

struct TextCase {
  Version version;
  std::string text;
};

void PrintTo(const TextCase& text_case, std::ostream* out) { *out << '"' << text_case.text << '"'; }

class VersionTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(VersionTextTest, JoinsComponentsWithDotsAndTagsWithHyphens) {
  EXPECT_EQ(GetParam().version.text(), GetParam().text);
}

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
