// The counter-model checker accepts exactly the models that refute: each rejection below is a
// model that breaks one condition, and the checker must name it.
#include <kestrane/prover/model_check.hpp>
#include <kestrane/prover/parse.hpp>

#include <gtest/gtest.h>

namespace {

using namespace kestrane::prover;

class ModelCheckTest : public testing::Test {
 protected:
  FormulaStore s;
  Formula a = s.atom("a"), b = s.atom("b");
  // Peirce's law fails at the root of r ≤ w with a true only at w.
  Sequent peirce{{}, parse_plain(s, "((a -> b) -> a) -> a")};
  KripkeModel two_worlds{{{}, {a}}, {{1}, {}}};
};

TEST_F(ModelCheckTest, AcceptsTheTextbookCounterModels) {
  EXPECT_TRUE(check_counter_model(two_worlds, peirce).ok);
  EXPECT_TRUE(check_counter_model(two_worlds, Sequent{{}, parse_plain(s, "a | ~a")}).ok);
  EXPECT_TRUE(check_counter_model(two_worlds, Sequent{{}, parse_plain(s, "~~a -> a")}).ok);
  // a -> b holds at the root of a one-world model where a is false.
  KripkeModel one{{{}}, {{}}};
  EXPECT_TRUE(check_counter_model(one, Sequent{{s.implication(a, b)}, b}).ok);
}

TEST_F(ModelCheckTest, RejectsAModelThatForcesTheGoal) {
  KripkeModel one{{{}}, {{}}};  // classical: Peirce's law holds
  ModelCheck check = check_counter_model(one, peirce);
  EXPECT_FALSE(check.ok);
  EXPECT_NE(check.reason.find("forces the goal"), std::string::npos);
}

TEST_F(ModelCheckTest, RejectsARootThatDoesNotForceAHypothesis) {
  ModelCheck check = check_counter_model(two_worlds, Sequent{{a}, b});
  EXPECT_FALSE(check.ok);
  EXPECT_NE(check.reason.find("hypothesis a"), std::string::npos);
}

TEST_F(ModelCheckTest, ImplicationLooksAtEveryWorldAbove) {
  // ~a fails at the root: a holds two steps up.
  KripkeModel chain{{{}, {}, {a}}, {{1}, {2}, {}}};
  EXPECT_TRUE(check_counter_model(chain, Sequent{{}, parse_plain(s, "~a")}).ok);
  EXPECT_FALSE(check_counter_model(chain, Sequent{{}, parse_plain(s, "~~a")}).ok);
  EXPECT_TRUE(check_counter_model(chain, Sequent{{}, parse_plain(s, "a <-> $true")}).ok);
}

TEST_F(ModelCheckTest, RejectsMalformedModels) {
  struct Bad {
    KripkeModel model;
    const char* reason;
  };
  const Bad bad[] = {
      {KripkeModel{{{a}, {}}, {{1}, {}}}, "not monotone"},
      {KripkeModel{{{}, {a}}, {{1}, {0}}}, "cycle"},
      {KripkeModel{{{}, {a}}, {{2}, {}}}, "out of range"},
      {KripkeModel{{}, {}}, "no world"},
      {KripkeModel{{{}, {a}}, {{1}}}, "do not match"},
      {KripkeModel{{{s.implication(a, b)}}, {{}}}, "not an atom"},
  };
  for (const Bad& c : bad) {
    ModelCheck check = check_counter_model(c.model, peirce);
    EXPECT_FALSE(check.ok) << c.reason;
    EXPECT_NE(check.reason.find(c.reason), std::string::npos) << check.reason;
  }
}

}  // namespace
