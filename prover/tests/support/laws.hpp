// Formulas for the proof tests: a reader for the plain syntax the tables are written in, the
// classic laws (theorems) and classic non-theorems, and random formulas.
#pragma once

#include <kestrane/prover/formula.hpp>

#include <cctype>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane::prover::testing {

// Reads `A & (A -> B) -> B`: atoms are words, ~ binds tightest, then &, |, -> (to the right),
// <-> loosest; _|_ and $true are the constants.
class PlainReader {
 public:
  PlainReader(FormulaStore& store, std::string_view text) : store_(store), text_(text) {}

  Formula read() {
    Formula result = equivalence();
    skip();
    if (at_ != text_.size()) throw std::invalid_argument("unread text in: " + std::string(text_));
    return result;
  }

 private:
  void skip() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
  }
  bool take(std::string_view token) {
    skip();
    if (text_.substr(at_, token.size()) != token) return false;
    at_ += token.size();
    return true;
  }
  Formula equivalence() {
    Formula left = implication();
    if (take("<->")) return store_.equivalence(left, implication());
    return left;
  }
  Formula implication() {
    Formula left = disjunction();
    if (take("->")) return store_.implication(left, implication());
    return left;
  }
  Formula disjunction() {
    Formula left = conjunction();
    if (take("|")) return store_.disjunction(left, disjunction());
    return left;
  }
  Formula conjunction() {
    Formula left = unary();
    if (take("&")) return store_.conjunction(left, conjunction());
    return left;
  }
  Formula unary() {
    if (take("~")) return store_.negation(unary());
    if (take("(")) {
      Formula inner = equivalence();
      if (!take(")")) throw std::invalid_argument("missing ) in: " + std::string(text_));
      return inner;
    }
    if (take("_|_")) return store_.bottom();
    if (take("$true")) return store_.top();
    skip();
    const std::size_t start = at_;
    while (at_ < text_.size() &&
           (std::isalnum(static_cast<unsigned char>(text_[at_])) || text_[at_] == '_')) {
      ++at_;
    }
    if (start == at_) throw std::invalid_argument("expected a formula in: " + std::string(text_));
    return store_.atom(text_.substr(start, at_ - start));
  }

  FormulaStore& store_;
  std::string_view text_;
  std::size_t at_ = 0;
};

inline Formula plain(FormulaStore& store, std::string_view text) {
  return PlainReader(store, text).read();
}

struct Law {
  const char* name;
  const char* formula;
};

// Intuitionistic theorems, with the names the emitted programs' tests use.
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
    return store.atom("a" + std::to_string(atom));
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
