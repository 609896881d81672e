// Formulas for the proof tests: the classic laws (theorems) and classic non-theorems, and random
// formulas.
#pragma once

#include <kestrane/prover/parse.hpp>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane::prover::testing {

// The formula written in the plain syntax (parse_plain).
inline Formula plain(FormulaStore& store, std::string_view text) {
  return parse_plain(store, text);
}

// A sequent written `h1, h2 |- g` (or just `g`), each formula in the plain syntax.
inline Sequent sequent_of(FormulaStore& store, std::string_view text) {
  Sequent sequent;
  const std::size_t turnstile = text.find("|-");
  if (turnstile != std::string_view::npos) {
    std::string_view hypotheses = text.substr(0, turnstile);
    while (!hypotheses.empty()) {
      const std::size_t comma = hypotheses.find(',');
      sequent.hypotheses.push_back(plain(store, hypotheses.substr(0, comma)));
      hypotheses = comma == std::string_view::npos ? "" : hypotheses.substr(comma + 1);
    }
    text = text.substr(turnstile + 2);
  }
  sequent.goal = plain(store, text);
  return sequent;
}

struct Law {
  const char* name;
  const char* formula;
};

// Intuitionistic theorems (sequents, see sequent_of), with the names the emitted programs' tests
// use.
inline const std::vector<Law>& theorems() {
  static const std::vector<Law> laws = {
      {"identity", "a -> a"},
      {"swap", "a & b -> b & a"},
      {"curry", "(a & b -> c) -> a -> b -> c"},
      {"uncurry", "(a -> b -> c) -> a & b -> c"},
      {"modus_ponens", "a & (a -> b) -> b"},
      {"chain", "(a -> b) & (b -> c) -> a -> c"},
      {"distribute_and", "a & (b | c) -> a & b | a & c"},
      {"collect_and", "a & b | a & c -> a & (b | c)"},
      {"distribute_or", "a | b & c -> (a | b) & (a | c)"},
      {"collect_or", "(a | b) & (a | c) -> a | b & c"},
      {"or_commutes", "a | b -> b | a"},
      {"or_elimination", "(a | b) & (a -> c) & (b -> c) -> c"},
      {"contraposition", "(a -> b) -> ~b -> ~a"},
      {"double_negation_introduction", "a -> ~~a"},
      {"triple_negation", "~~~a -> ~a"},
      {"de_morgan_or", "~(a | b) <-> ~a & ~b"},
      {"de_morgan_and_valid_direction", "~a | ~b -> ~(a & b)"},
      {"excluded_middle_irrefutable", "~~(a | ~a)"},
      {"ex_falso", "_|_ -> a"},
      {"truth", "$true"},
      {"material_implication_valid_direction", "~a | b -> a -> b"},
      {"peirce_double_negated", "~~(((a -> b) -> a) -> a)"},
      {"equivalence_reflexive", "a <-> a"},
      {"nested_implication", "((a -> b) -> c) -> b -> c"},
      {"weak_peirce", "((((a -> b) -> a) -> a) -> b) -> b"},
      {"hypotheses_modus_ponens", "a, a -> b |- b"},
      {"hypotheses_with_notations", "a <-> b, ~b | c, $true |- a -> c"},
      {"hypotheses_contradictory", "a, ~a |- _|_"},
  };
  return laws;
}

// Classical tautologies that are no intuitionistic theorems, and plain non-theorems.
inline const std::vector<Law>& non_theorems() {
  static const std::vector<Law> laws = {
      {"excluded_middle", "a | ~a"},
      {"double_negation_elimination", "~~a -> a"},
      {"peirce", "((a -> b) -> a) -> a"},
      {"de_morgan_and_classical_direction", "~(a & b) -> ~a | ~b"},
      {"material_implication_classical_direction", "(a -> b) -> ~a | b"},
      {"linearity", "(a -> b) | (b -> a)"},
      {"converse", "(a -> b) -> b -> a"},
      {"atom", "a"},
  };
  return laws;
}

// A random formula over `atoms` atoms (named a0, a1, ...), of at most `depth` levels of
// connectives, from a seeded generator: the same seed gives the same formula.
inline Formula random_formula(FormulaStore& store, std::mt19937& random, int atoms, int depth) {
  std::uniform_int_distribution<int> pick(0, depth <= 0 ? 1 : 9);
  const int choice = pick(random);
  if (depth <= 0 || choice <= 1) {
    if (choice == 1 && std::uniform_int_distribution<int>(0, 9)(random) == 0) {
      return store.bottom();
    }
    const int atom = std::uniform_int_distribution<int>(0, atoms - 1)(random);
    std::string name = "a";  // appended, not "a" + ...: g++ 12 at -O3 warns falsely of an overlap
    name += std::to_string(atom);
    return store.atom(name);
  }
  if (choice == 2) return store.negation(random_formula(store, random, atoms, depth - 1));
  const Formula left = random_formula(store, random, atoms, depth - 1);
  const Formula right = random_formula(store, random, atoms, depth - 1);
  switch (choice) {
    case 3:
    case 4:
      return store.conjunction(left, right);
    case 5:
    case 6:
      return store.disjunction(left, right);
    case 9:
      return store.equivalence(left, right);
    default:
      return store.implication(left, right);
  }
}

}  // namespace kestrane::prover::testing
