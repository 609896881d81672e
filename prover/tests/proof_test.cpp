// Proofs: the search finds G4ip derivations that the checker accepts, for every law; it never
// hands back a wrong proof, whatever its oracle says; and the checker rejects tampered proofs.
#include "support/laws.hpp"

#include <kestrane/prover/benchmark_families.hpp>
#include <kestrane/prover/proof.hpp>
#include <kestrane/prover/proof_checker.hpp>
#include <kestrane/prover/proof_output.hpp>
#include <kestrane/prover/proof_search.hpp>
#include <kestrane/prover/reference_decider.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kestrane::prover {
namespace {

using testing::plain;

ProvabilityOracle reference_oracle(FormulaStore& store, int* calls = nullptr) {
  return [&store, calls](const Sequent& sequent) {
    if (calls) ++*calls;
    return reference_provable(store, sequent);
  };
}

// The pigeon-hole formula for three pigeons in two holes.
constexpr const char* kPigeonHole =
    "(o11 | o12) & (o21 | o22) & (o31 | o32) -> "
    "(o11 & o21) | (o11 & o31) | (o21 & o31) | (o12 & o22) | (o12 & o32) | (o22 & o32)";

class Laws : public ::testing::TestWithParam<testing::Law> {};

TEST_P(Laws, TheSearchFindsAProofThatTheCheckerAccepts) {
  FormulaStore store;
  const Sequent problem = testing::sequent_of(store, GetParam().formula);
  ASSERT_TRUE(reference_provable(store, problem));
  ASSERT_TRUE(classically_valid(problem));
  const Proof proof = find_proof(store, problem, reference_oracle(store));
  const ProofVerdict verdict = check_proof(proof, problem);
  EXPECT_TRUE(verdict.accepted) << "step " << verdict.step << ": " << verdict.reason << "\n"
                                << proof_text(proof);
  EXPECT_LE(proof.size(), proof.tree_size().value());
}

INSTANTIATE_TEST_SUITE_P(Theorems, Laws, ::testing::ValuesIn(testing::theorems()),
                         [](const auto& info) { return std::string(info.param.name); });

class NonTheorems : public ::testing::TestWithParam<testing::Law> {};

TEST_P(NonTheorems, AreRefutedAndTheSearchFindsNoProof) {
  FormulaStore store;
  const Sequent problem = testing::sequent_of(store, GetParam().formula);
  EXPECT_FALSE(reference_provable(store, problem));
  EXPECT_THROW((void)find_proof(store, problem, reference_oracle(store)), UnprovableSequent);
}

INSTANTIATE_TEST_SUITE_P(Classic, NonTheorems, ::testing::ValuesIn(testing::non_theorems()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ClassicalCheck, SeparatesTautologiesFromTheRest) {
  FormulaStore store;
  EXPECT_TRUE(classically_valid({{}, plain(store, "((a -> b) -> a) -> a")}));
  EXPECT_TRUE(classically_valid({{}, plain(store, "a | ~a")}));
  EXPECT_FALSE(classically_valid({{}, plain(store, "(a -> b) -> b -> a")}));
  EXPECT_FALSE(classically_valid({{plain(store, "a | b")}, plain(store, "a")}));
  EXPECT_TRUE(classically_valid({{plain(store, "a"), plain(store, "a -> b")}, plain(store, "b")}));
}

TEST(ProofSearch, ProvesSequentsWithHypothesesAndNotations) {
  FormulaStore store;
  const Sequent problem{{plain(store, "a <-> b"), plain(store, "~b | c"), plain(store, "$true")},
                        plain(store, "a -> c")};
  const Proof proof = find_proof(store, problem, reference_oracle(store));
  const ProofVerdict verdict = check_proof(proof, problem);
  EXPECT_TRUE(verdict.accepted) << verdict.reason;
  // The root is the sequent with its notations unfolded.
  EXPECT_EQ(to_string(proof.root().conclusion.goal), "a -> c");
}

TEST(ProofSearch, AsksTheOracleOnlyWhereThereIsAChoice) {
  FormulaStore store;
  int calls = 0;
  // Only invertible rules: no question.
  (void)find_proof(store, {{}, plain(store, "a & b -> b & a")}, reference_oracle(store, &calls));
  EXPECT_EQ(calls, 0);
  // A disjunctive goal whose first side is unprovable: one question, answered no; the last
  // choice left needs none.
  (void)find_proof(store, {{}, plain(store, "b -> a | (c -> b)")}, reference_oracle(store, &calls));
  EXPECT_EQ(calls, 1);
  // A side that holds on its face (b is held) needs no question either.
  (void)find_proof(store, {{}, plain(store, "b -> a | b")}, reference_oracle(store, &calls));
  EXPECT_EQ(calls, 1);
  // Nor does a (C -> D) -> B whose C -> D holds on its face (a -> a), though another comes first:
  // c -> d is never asked about.
  std::vector<std::string> asked;
  const auto recording = [&](const Sequent& sequent) {
    asked.push_back(to_string(sequent.goal));
    return reference_provable(store, sequent);
  };
  const Sequent choice{{}, plain(store, "((c -> d) -> b) -> ((a -> a) -> b) -> b")};
  EXPECT_TRUE(check_proof(find_proof(store, choice, recording), choice).accepted);
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "c -> d"), 0);
}

TEST(ProofSearch, AWrongOracleEndsInAnErrorNeverInAWrongProof) {
  FormulaStore store;
  const Sequent problem{{}, plain(store, "b -> a | (c -> b)")};
  const auto always_yes = [](const Sequent&) { return true; };
  EXPECT_THROW((void)find_proof(store, problem, always_yes), UnprovableSequent);
  // Told no, the search takes the last choice left, unasked: still a proof, and a right one.
  const auto always_no = [](const Sequent&) { return false; };
  EXPECT_TRUE(check_proof(find_proof(store, problem, always_no), problem).accepted);
  const Sequent non_theorem{{}, plain(store, "a -> a | b -> b")};
  EXPECT_THROW((void)find_proof(store, non_theorem, always_yes), UnprovableSequent);
}

TEST(ProofSearch, SharesASubproofMetTwice) {
  FormulaStore store;
  // Modus ponens first leaves a, b |- b & b, whose two premises are a, b |- b: proved once.
  const Sequent problem{{}, plain(store, "(a -> b) -> a -> b & b")};
  SearchStatistics statistics;
  const Proof proof = find_proof(store, problem, reference_oracle(store), {}, &statistics);
  ASSERT_TRUE(check_proof(proof, problem).accepted);
  EXPECT_EQ(statistics.reused_steps, 1U);
  EXPECT_EQ(proof.size() + 1, proof.tree_size().value());
}

TEST(ProofSearch, ForgetsWhichPigeonTookAHole) {
  // Each pigeon's atom gives way, by cuts, to implications o -> goal for the pigeons still to
  // place; the sequents then say which holes are taken, not by whom, and are shared.
  FormulaStore store;
  const Sequent problem{{}, plain(store, kPigeonHole)};
  SearchStatistics statistics;
  const Proof proof = find_proof(store, problem, reference_oracle(store), {}, &statistics);
  const ProofVerdict verdict = check_proof(proof, problem);
  ASSERT_TRUE(verdict.accepted) << "step " << verdict.step << ": " << verdict.reason;
  const auto uses = [&](Rule rule) {
    return std::count_if(proof.steps().begin(), proof.steps().end(),
                         [rule](const Step& step) { return step.rule == rule; });
  };
  EXPECT_GT(uses(Rule::cut), 0);
  // Pigeon 1 in hole 1 and pigeon 2 in hole 2, or the other way round: one sequent for both.
  const Formula goal = proof.root().conclusion.goal.right();
  const Sequent taken{{plain(store, "o31 | o32"), store.implication(plain(store, "o31"), goal),
                       store.implication(plain(store, "o32"), goal)},
                      goal};
  const Sequent canonical = canonical_sequent(taken);
  EXPECT_EQ(
      std::count_if(proof.steps().begin(), proof.steps().end(),
                    [&](const Step& step) { return SequentEqual()(step.conclusion, canonical); }),
      1);
  EXPECT_GE(statistics.reused_steps, 1U);
}

TEST(ProofSearch, GivesUpBeyondItsBudget) {
  FormulaStore store;
  const Sequent problem{{}, plain(store, "a & (a -> b) & (b -> c) -> c")};
  SearchLimits limits;
  limits.max_steps = 3;
  EXPECT_THROW((void)find_proof(store, problem, reference_oracle(store), limits), ProofTooLarge);
}

TEST(ProofSearch, StopsWhenAskedOrPastItsDeadline) {
  FormulaStore store;
  const Sequent problem{{}, plain(store, "a -> a")};
  std::stop_source stop;
  stop.request_stop();
  SearchLimits stopped;
  stopped.stop = stop.get_token();
  EXPECT_THROW((void)find_proof(store, problem, reference_oracle(store), stopped), SearchStopped);
  SearchLimits late;
  late.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  EXPECT_THROW((void)find_proof(store, problem, reference_oracle(store), late), SearchStopped);
  EXPECT_TRUE(check_proof(find_proof(store, problem, reference_oracle(store)), problem).accepted);
}

// Tampering: each case changes one thing in a checked proof of `formula` (the search's, or the
// one `build` writes by hand), and returns the index of the step the checker must reject, for a
// reason that contains `reason`.
struct Tampering {
  const char* name;
  const char* formula;
  std::function<std::size_t(FormulaStore&, std::vector<Step>&)> change;
  const char* reason;
  std::function<Proof(FormulaStore&)> build = nullptr;
};

// A proof of a -> a & a whose lemma a & a is proved once and then used as a hypothesis:
//   [0] a |- a   axiom              [3] a |- a & a   cut on a & a from [1] [2]
//   [1] a |- a & a   from [0] [0]   [4] |- a -> a & a   implication_right from [3]
//   [2] a, a & a |- a & a   hypothesis
Proof proof_with_a_cut(FormulaStore& store) {
  const Formula a = store.atom("a");
  const Formula both = store.conjunction(a, a);
  return Proof({
      {{{a}, a}, Rule::axiom, a, {}},
      {{{a}, both}, Rule::conjunction_right, Formula(), {0, 0}},
      {{{a, both}, both}, Rule::hypothesis, both, {}},
      {{{a}, both}, Rule::cut, both, {1, 2}},
      {{{}, store.implication(a, both)}, Rule::implication_right, Formula(), {3}},
  });
}

// A proof of a chain of equivalences: lemmas used by weakening, modus ponens on a compound
// antecedent, and compound hypotheses taken as they are.
constexpr const char* kEquivalences = "((a <-> b) <-> c) <-> (c <-> (b <-> a))";

std::size_t index_of(const std::vector<Step>& steps, Rule rule) {
  for (std::size_t index = 0; index < steps.size(); ++index) {
    if (steps[index].rule == rule) return index;
  }
  throw std::logic_error("no step with that rule");
}

// The first step that has `premise` as a premise.
std::size_t user_of(const std::vector<Step>& steps, std::size_t premise) {
  for (std::size_t index = 0; index < steps.size(); ++index) {
    for (std::size_t slot = 0; slot < premise_count(steps[index].rule); ++slot) {
      if (steps[index].premises[slot] == premise) return index;
    }
  }
  throw std::logic_error("no step uses that premise");
}

class Tamper : public ::testing::TestWithParam<Tampering> {};

TEST_P(Tamper, TheCheckerRejectsIt) {
  const Tampering& tampering = GetParam();
  FormulaStore store;
  const Sequent problem{{}, plain(store, tampering.formula)};
  Proof proof = tampering.build ? tampering.build(store)
                                : find_proof(store, problem, reference_oracle(store));
  ASSERT_TRUE(check_proof(proof, problem).accepted) << proof_text(proof);
  const std::size_t rejected = tampering.change(store, proof.steps());
  const ProofVerdict verdict = check_proof(proof, problem);
  EXPECT_FALSE(verdict.accepted);
  EXPECT_EQ(verdict.step, rejected) << verdict.reason << "\n" << proof_text(proof);
  EXPECT_NE(verdict.reason.find(tampering.reason), std::string::npos) << verdict.reason;
}

const Tampering tamperings[] = {
    {"axiom_on_an_atom_not_held", "a -> a",
     [](FormulaStore& store, std::vector<Step>& steps) {
       steps[0].conclusion.goal = store.atom("z");
       return std::size_t{0};
     },
     "axiom"},
    {"axiom_on_a_compound_goal", "a & b -> b & a",
     [](FormulaStore& store, std::vector<Step>& steps) {
       const std::size_t axiom = index_of(steps, Rule::axiom);
       const Formula compound = store.implication(store.atom("a"), store.atom("a"));
       steps[axiom].conclusion.hypotheses.push_back(compound);
       steps[axiom].conclusion.goal = compound;
       return axiom;
     },
     "axiom"},
    {"falsity_left_without_falsity", "a -> a",
     [](FormulaStore&, std::vector<Step>& steps) {
       steps[0].rule = Rule::falsity_left;
       return std::size_t{0};
     },
     "falsity_left"},
    {"premise_not_earlier", "a -> a",
     [](FormulaStore&, std::vector<Step>& steps) {
       steps.back().premises[0] = steps.size() - 1;
       return steps.size() - 1;
     },
     "earlier"},
    {"wrong_rule_name", "a & b -> b & a",
     [](FormulaStore&, std::vector<Step>& steps) {
       const std::size_t split = index_of(steps, Rule::conjunction_left);
       steps[split].rule = Rule::disjunction_left;
       return split;
     },
     "disjunction_left"},
    {"premise_of_another_sequent", "a & b -> b & a",
     [](FormulaStore&, std::vector<Step>& steps) {
       const std::size_t split = index_of(steps, Rule::conjunction_left);
       steps[split].premises[0] = 0;  // a, b |- b where a, b |- b & a is due
       return split;
     },
     "premise 1"},
    {"premises_swapped", "a & b -> b & a",
     [](FormulaStore&, std::vector<Step>& steps) {
       const std::size_t both = index_of(steps, Rule::conjunction_right);
       std::swap(steps[both].premises[0], steps[both].premises[1]);
       return both;
     },
     "premise 1"},
    {"right_rule_for_the_wrong_side", "b -> a | b",
     [](FormulaStore&, std::vector<Step>& steps) {
       const std::size_t step = index_of(steps, Rule::disjunction_right_second);
       steps[step].rule = Rule::disjunction_right_first;
       return step;
     },
     "premise 1"},
    {"principal_not_held", "a & (a -> b) -> b",
     [](FormulaStore& store, std::vector<Step>& steps) {
       const std::size_t step = index_of(steps, Rule::atom_implication_left);
       steps[step].principal = store.implication(store.atom("a"), store.atom("z"));
       return step;
     },
     "principal"},
    {"modus_ponens_without_its_atom", "a & (a -> b) -> b",
     [](FormulaStore& store, std::vector<Step>& steps) {
       const std::size_t step = index_of(steps, Rule::atom_implication_left);
       std::erase(steps[step].conclusion.hypotheses, store.atom("a"));
       return step;
     },
     "atom"},
    {"hypothesis_smuggled_into_a_premise", "(a -> b) -> (b -> c) -> a -> c",
     [](FormulaStore& store, std::vector<Step>& steps) {
       steps[0].conclusion.hypotheses.push_back(store.atom("zz"));
       return user_of(steps, 0);
     },
     "premise"},
    {"unsorted_hypotheses", "a & b -> b & a",
     [](FormulaStore&, std::vector<Step>& steps) {
       std::reverse(steps[0].conclusion.hypotheses.begin(), steps[0].conclusion.hypotheses.end());
       return std::size_t{0};
     },
     "sorted"},
    {"root_proves_another_statement", "a -> a",
     [](FormulaStore&, std::vector<Step>& steps) {
       steps.pop_back();
       return steps.size() - 1;
     },
     "root"},
    {"curried_formula_replaced", "(a & b -> c) -> a -> b -> c",
     [](FormulaStore& store, std::vector<Step>& steps) {
       // b -> (a -> c) in place of a -> (b -> c): the premise no longer follows by the rule.
       const std::size_t step = index_of(steps, Rule::conjunction_implication_left);
       for (Formula& hypothesis : steps[steps[step].premises[0]].conclusion.hypotheses) {
         if (hypothesis.kind() == Kind::implication &&
             hypothesis.right().kind() == Kind::implication) {
           hypothesis =
               store.implication(hypothesis.right().left(),
                                 store.implication(hypothesis.left(), hypothesis.right().right()));
         }
       }
       return std::min(step, steps[step].premises[0]);
     },
     ""},
    {"hypothesis_not_held", kEquivalences,
     [](FormulaStore& store, std::vector<Step>& steps) {
       const std::size_t step = index_of(steps, Rule::hypothesis);
       steps[step].conclusion.goal = store.implication(store.atom("a"), store.atom("c"));
       return step;
     },
     "hypothesis: the goal"},
    {"weakening_to_another_goal", kEquivalences,
     [](FormulaStore& store, std::vector<Step>& steps) {
       const std::size_t step = index_of(steps, Rule::weakening);
       steps[step].conclusion.goal = store.atom("c");
       return step;
     },
     "weakening: premise 1 has another goal"},
    {"weakening_from_a_hypothesis_dropped", kEquivalences,
     [](FormulaStore&, std::vector<Step>& steps) {
       // The conclusion loses a hypothesis its premise (the lemma) rests on.
       const std::size_t step = index_of(steps, Rule::weakening);
       std::vector<Formula>& held = steps[step].conclusion.hypotheses;
       std::erase(held, steps[steps[step].premises[0]].conclusion.hypotheses.front());
       return step;
     },
     "weakening: premise 1 has a hypothesis not held"},
    {"modus_ponens_without_its_antecedent", kEquivalences,
     [](FormulaStore&, std::vector<Step>& steps) {
       const std::size_t step = index_of(steps, Rule::modus_ponens);
       std::erase(steps[step].conclusion.hypotheses, steps[step].principal.left());
       return step;
     },
     "modus_ponens: the antecedent is not held"},
    {"pigeon_hole_cut_on_another_formula", kPigeonHole,
     [](FormulaStore& store, std::vector<Step>& steps) {
       const std::size_t step = index_of(steps, Rule::cut);
       const Formula lemma = steps[step].principal;
       steps[step].principal = store.implication(lemma.left(), store.atom("o11"));
       return step;
     },
     "cut: premise 1"},
    {"pigeon_hole_lemma_used_before_it_is_proved", kPigeonHole,
     [](FormulaStore&, std::vector<Step>& steps) {
       // The cut's second premise (which holds the lemma) stands in for its first.
       const std::size_t step = index_of(steps, Rule::cut);
       steps[step].premises[0] = steps[step].premises[1];
       return step;
     },
     "cut: premise 1"},
    {"cut_on_another_formula", "a -> a & a",
     [](FormulaStore& store, std::vector<Step>& steps) {
       steps[3].principal = store.disjunction(store.atom("a"), store.atom("a"));
       return std::size_t{3};
     },
     "cut: premise 1", proof_with_a_cut},
    {"cut_premises_swapped", "a -> a & a",
     [](FormulaStore&, std::vector<Step>& steps) {
       std::swap(steps[3].premises[0], steps[3].premises[1]);
       return std::size_t{3};
     },
     "cut: premise 1", proof_with_a_cut},
    {"cut_whose_second_premise_lacks_the_lemma", "a -> a & a",
     [](FormulaStore&, std::vector<Step>& steps) {
       steps[3].premises[1] = 1;  // a |- a & a: the lemma is not among its hypotheses
       return std::size_t{3};
     },
     "cut: premise 2", proof_with_a_cut},
    {"cut_leaning_on_itself", "a -> a & a",
     [](FormulaStore&, std::vector<Step>& steps) {
       steps[3].premises[0] = 3;
       return std::size_t{3};
     },
     "earlier", proof_with_a_cut},
};

INSTANTIATE_TEST_SUITE_P(Tampered, Tamper, ::testing::ValuesIn(tamperings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProofText, ListsEachDistinctSequentOnceWithItsRuleAndPremises) {
  FormulaStore store;
  const Sequent problem{{}, plain(store, "a & b -> b & a")};
  const Proof proof = find_proof(store, problem, reference_oracle(store));
  EXPECT_EQ(proof_text(proof),
            "% Derivation in G4ip with lemmas: 5 distinct sequents, premises first\n"
            "[1] a, b |- b   axiom\n"
            "[2] a, b |- a   axiom\n"
            "[3] a, b |- b & a   conjunction_right from [1] [2]\n"
            "[4] a & b |- b & a   conjunction_left on a & b from [3]\n"
            "[5] |- a & b -> b & a   implication_right from [4]\n");
}

// A proof whose sequents hold long formulas (the pigeon-hole goal sits in most of them): each long
// formula is written once, named before its first use, so the text grows with the proof rather
// than with the sequents' full text.
TEST(ProofText, NamesEachLongFormulaOnceBeforeItsFirstUse) {
  FormulaStore store;
  const Sequent problem = benchmark_problem(store, 202, 4).sequent(store);
  const Proof proof = find_proof(store, problem);
  ASSERT_TRUE(check_proof(proof, problem).accepted);
  const std::string text = proof_text(proof);

  std::set<std::string> defined;
  std::istringstream lines(text);
  std::size_t written_out = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first.starts_with('#') && line.find(" := ") != std::string::npos) {
      EXPECT_TRUE(defined.insert(first).second) << first << " is defined twice";
    }
    // Every name used is defined on an earlier line (or on this one, for the defined name).
    for (std::string word; words >> word;) {
      while (!word.empty() && (word.back() == ',' || word.back() == ')')) word.pop_back();
      while (!word.empty() && (word.front() == '(' || word.front() == '~')) word.erase(0, 1);
      if (word.size() > 1 && word[0] == '#' &&
          std::all_of(word.begin() + 1, word.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        EXPECT_TRUE(defined.contains(word)) << word << " is used before its definition: " << line;
      }
    }
  }
  for (const Step& step : proof.steps()) written_out += to_string(step.conclusion).size();
  EXPECT_FALSE(defined.empty());
  EXPECT_LT(text.size() * 4, written_out) << "the text is hardly shorter than the sequents in full";
}

}  // namespace
}  // namespace kestrane::prover
