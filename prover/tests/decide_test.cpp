// The decision procedure on small sequents with known answers, on random formulas (each answer
// with its evidence checked: a counter-model by the checker, a theorem by classical validity),
// as an oracle asked many times, and stopped from another thread.
#include <kestrane/prover/benchmark_families.hpp>
#include <kestrane/prover/decide.hpp>
#include <kestrane/prover/model_check.hpp>
#include <kestrane/prover/parse.hpp>

#include <gtest/gtest.h>

#include <random>
#include <stop_token>
#include <string>
#include <thread>

#include "classical.hpp"

namespace {

using namespace kestrane::prover;

// Checks the prover's verdicts against evidence obtained independently: a refuted sequent must
// come with a model that the checker accepts, and a theorem must at least be classically valid.
// Fixed formulas with known answers come first, then seeded random ones, which repeat from run to
// run with the same library. The random tests also compare a prover reused across formulas with
// fresh ones, and try to shrink each counter-model found. The last test stops a prover in several
// ways and then asks it something easy.
struct Case {
  const char* formula;
  bool theorem;
};

class KnownFormulas : public testing::TestWithParam<Case> {};

TEST_P(KnownFormulas, DecidedWithCheckedEvidence) {
  FormulaStore store;
  Sequent sequent{{}, parse_plain(store, GetParam().formula)};
  Prover prover(store);
  Decision decision = prover.decide(sequent);
  if (GetParam().theorem) {
    EXPECT_EQ(decision.verdict, Verdict::theorem);
    EXPECT_FALSE(decision.model.has_value());
    // Classical validity is necessary but not sufficient: ((a -> b) -> a) -> a would pass here
    // although it is no intuitionistic theorem, so the verdict check above has to catch a wrong
    // "theorem".
    EXPECT_TRUE(classical::valid(sequent));
  } else {
    ASSERT_EQ(decision.verdict, Verdict::counter_satisfiable);
    ASSERT_TRUE(decision.model.has_value());
    ModelCheck check = check_counter_model(*decision.model, sequent);
    EXPECT_TRUE(check.ok) << check.reason;
  }
}

// The false cases include classical tautologies such as a | ~a and ~~a -> a, which a prover that
// slipped into classical reasoning would accept.
INSTANTIATE_TEST_SUITE_P(
    Sequents, KnownFormulas,
    testing::Values(Case{"a -> a", true}, Case{"a & (a -> b) -> b", true},
                    Case{"((a -> b) -> a) -> a", false}, Case{"a | ~a", false},
                    Case{"~~a -> a", false}, Case{"a -> ~~a", true}, Case{"~~(a | ~a)", true},
                    Case{"~(a | b) <-> ~a & ~b", true}, Case{"~a | ~b -> ~(a & b)", true},
                    Case{"~(a & b) -> ~a | ~b", false}, Case{"(a -> b) | (b -> a)", false},
                    Case{"~~~a -> ~a", true}, Case{"(~~a -> a) -> a | ~a", false},
                    Case{"$true", true}, Case{"_|_", false}, Case{"_|_ -> a", true},
                    Case{"a | b -> b | a", true}, Case{"(a <-> b) -> (b <-> a)", true},
                    Case{"((a | b) -> c) -> (a -> c) & (b -> c)", true},
                    Case{"(a -> b | c) -> (a -> b) | (a -> c)", false},
                    Case{"~a -> (a -> b)", true}, Case{"$true -> a", false}));

TEST(Decide, NullFormulasAreRefused) {
  FormulaStore s;
  Prover prover(s);
  EXPECT_THROW(prover.decide(Sequent{{}, Formula()}), std::invalid_argument);
  EXPECT_THROW(prover.provable(Sequent{{Formula()}, s.top()}), std::invalid_argument);
  // The same prover must still answer after both refusals.
  EXPECT_EQ(prover.provable(Sequent{{}, s.top()}), true);
}

TEST(Decide, HypothesesAreAssumed) {
  FormulaStore s;
  Formula a = s.atom("a"), b = s.atom("b");
  Prover prover(s);
  EXPECT_EQ(prover.decide(Sequent{{a, s.implication(a, b)}, b}).verdict, Verdict::theorem);
  // Without a as a hypothesis, one world where neither a nor b holds makes a -> b true and b
  // false.
  EXPECT_EQ(prover.decide(Sequent{{s.implication(a, b)}, b}).verdict, Verdict::counter_satisfiable);
  EXPECT_EQ(prover.decide(Sequent{{s.bottom()}, b}).verdict, Verdict::theorem);
}

// A random formula over `atoms` atoms with about `size` connectives.
Formula random_formula(FormulaStore& s, std::mt19937& random, int size, int atoms) {
  // The bounds are inclusive, so with 3 atoms the picks 0 to 2 give a to c, 3 gives falsity and 4
  // gives truth.
  if (size <= 0) {
    int pick = std::uniform_int_distribution<int>(0, atoms + 1)(random);
    if (pick == atoms) return s.bottom();
    if (pick == atoms + 1) return s.top();
    return s.atom(std::string(1, static_cast<char>('a' + pick)));
  }
  // Implication takes two of the six kinds, so it comes up twice as often as any other connective.
  int kind = std::uniform_int_distribution<int>(0, 5)(random);
  if (kind == 0) return s.negation(random_formula(s, random, size - 1, atoms));
  // This connective uses one unit of the size and the operands share the rest: with size 5 and
  // left 1, the right operand gets 3.
  int left = std::uniform_int_distribution<int>(0, size - 1)(random);
  // The operands are built in separate statements because the order in which function arguments
  // are evaluated is unspecified, and both draw from the same generator.
  Formula l = random_formula(s, random, left, atoms);
  Formula r = random_formula(s, random, size - 1 - left, atoms);
  switch (kind) {
    case 1:
      return s.conjunction(l, r);
    case 2:
      return s.disjunction(l, r);
    case 3:
    case 4:
      return s.implication(l, r);
    default:
      return s.equivalence(l, r);
  }
}

TEST(Decide, RandomFormulasOneProverForAllAgreesWithAFreshOneAndEvidenceChecks) {
  std::mt19937 random(20261217);
  FormulaStore store;
  Prover shared(store);
  int theorems = 0, refuted = 0;
  for (int i = 0; i < 400; ++i) {
    Sequent sequent{{}, random_formula(store, random, 1 + i % 12, 3)};
    // The fresh prover has seen nothing, while the shared one has answered every earlier formula,
    // so an answer spoiled by state kept between calls shows up as a disagreement.
    Prover fresh(store);
    Decision decision = fresh.decide(sequent);
    std::optional<bool> oracle = shared.provable(sequent);
    ASSERT_TRUE(oracle.has_value());
    // With stopped ruled out, the else branch below can only mean a refutation, which is what lets
    // it read the model.
    ASSERT_NE(decision.verdict, Verdict::stopped);
    EXPECT_EQ(*oracle, decision.verdict == Verdict::theorem) << to_string(sequent);
    if (decision.verdict == Verdict::theorem) {
      ++theorems;
      EXPECT_TRUE(classical::valid(sequent)) << to_string(sequent);
    } else {
      ++refuted;
      ModelCheck check = check_counter_model(*decision.model, sequent);
      EXPECT_TRUE(check.ok) << to_string(sequent) << ": " << check.reason;
    }
  }
  // Both answers must have come up for the comparison to mean anything.
  EXPECT_GT(theorems, 40);
  EXPECT_GT(refuted, 40);
}

// The model without world `dropped` (not the root), its order the old one restricted.
KripkeModel without(const KripkeModel& model, std::uint32_t dropped) {
  const std::size_t n = model.worlds();
  // Holds reachability in one or more steps. The direct successors alone would not do: dropping
  // world 1 from the chain 0, 1, 2 must leave 2 above 0.
  std::vector<std::vector<char>> above(n, std::vector<char>(n, 0));
  for (std::size_t w = n; w-- > 0;) {
    std::vector<std::uint32_t> stack(model.successors[w]);
    while (!stack.empty()) {
      std::uint32_t v = stack.back();
      stack.pop_back();
      // A world already marked is not expanded again, so shared successors cost one visit.
      if (above[w][v]) continue;
      above[w][v] = 1;
      stack.insert(stack.end(), model.successors[v].begin(), model.successors[v].end());
    }
  }
  KripkeModel smaller;
  // Worlds after the dropped one move down by one: without world 1 of three, 0 stays 0 and 2
  // becomes 1.
  auto number = [&](std::size_t w) { return static_cast<std::uint32_t>(w < dropped ? w : w - 1); };
  for (std::size_t w = 0; w < n; ++w) {
    if (w == dropped) continue;
    smaller.true_atoms.push_back(model.true_atoms[w]);
    smaller.successors.emplace_back();
    for (std::size_t v = 0; v < n; ++v)
      if (v != dropped && above[w][v]) smaller.successors.back().push_back(number(v));
  }
  return smaller;
}

// Counter-models are small: no world of one can be dropped (the checker rejects every model
// with a world less), and where the smallest is known, it is the one found.
TEST(Decide, CounterModelsHaveNoWorldToSpare) {
  // Two worlds refute a | ~a: a root without a, and a world above it with a. For (a -> b) | (b ->
  // a) the root needs two worlds above it, one with only a and one with only b, hence 3.
  const std::pair<const char*, std::size_t> smallest[] = {
      {"((a -> b) -> a) -> a", 2}, {"~~a -> a", 2}, {"a | ~a", 2}, {"(a -> b) | (b -> a)", 3}};
  for (const auto& [text, worlds] : smallest) {
    FormulaStore store;
    Sequent sequent{{}, parse_plain(store, text)};
    Decision decision = Prover(store).decide(sequent);
    ASSERT_TRUE(decision.model.has_value()) << text;
    EXPECT_EQ(decision.model->worlds(), worlds) << text;
    EXPECT_TRUE(check_counter_model(*decision.model, sequent).ok) << text;
  }

  std::mt19937 random(20261218);
  FormulaStore store;
  Prover prover(store);
  int several = 0;
  for (int i = 0; i < 300; ++i) {
    Sequent sequent{{}, random_formula(store, random, 4 + i % 10, 3)};
    Decision decision = prover.decide(sequent);
    if (decision.verdict != Verdict::counter_satisfiable) continue;
    const KripkeModel& model = *decision.model;
    ASSERT_TRUE(check_counter_model(model, sequent).ok) << to_string(sequent);
    if (model.worlds() > 1) ++several;
    // Starts at 1 because world 0 is the root, which without() must not be asked to drop. A model
    // of one world therefore passes with nothing tried.
    for (std::uint32_t w = 1; w < model.worlds(); ++w)
      EXPECT_FALSE(check_counter_model(without(model, w), sequent).ok)
          << to_string(sequent) << ": world " << w << " of " << model.worlds() << " is spare";
  }
  // Guards against an empty test, since only models of several worlds exercise the loop above.
  EXPECT_GT(several, 20);
}

TEST(Decide, StopRequestedOrDeadlinePassedReportsStoppedAndTheProverStaysUsable) {
  FormulaStore store;
  Problem hard = benchmark_problem(store, 202, 14);
  Sequent sequent = hard.sequent(store);
  Prover prover(store);

  std::stop_source before;
  before.request_stop();
  EXPECT_EQ(prover.decide(sequent, Limits{before.get_token()}).verdict, Verdict::stopped);

  Limits past;
  // The steady clock never goes back, so any later reading is at or past this deadline.
  past.deadline = std::chrono::steady_clock::now();
  EXPECT_EQ(prover.decide(sequent, past).verdict, Verdict::stopped);

  // Stopped from another thread while it runs: whenever the request lands, the answer is
  // stopped (this problem is out of reach of any run this short).
  std::stop_source during;
  // Declared after the stop source it captures by reference, so it is destroyed, and thereby
  // joined, before the source goes away.
  std::jthread stopper([&] { during.request_stop(); });
  EXPECT_EQ(prover.decide(sequent, Limits{during.get_token()}).verdict, Verdict::stopped);
  // A stop request cannot be withdrawn, so once the call above has reported stopped, this one
  // starts with the request already made. Here the stop shows as an empty optional.
  EXPECT_EQ(prover.provable(sequent, Limits{during.get_token()}), std::nullopt);

  // An easy question after four stopped calls shows that an abandoned search leaves nothing behind
  // that blocks or changes this answer.
  Formula a = store.atom("a");
  EXPECT_EQ(prover.provable(Sequent{{}, store.implication(a, a)}), true);
}

}  // namespace
