// Clausification for the decision procedure: every formula gets a SAT variable defined
// equivalent to it, by flat clauses added to the solver and implication clauses (a → b) → c
// kept here. Definitions hold in every model once extended by their fresh variables, so a
// formula clausified once serves every later sequent.
#pragma once

#include <kestrane/prover/formula.hpp>

#include <cadical.hpp>

#include <initializer_list>
#include <map>
#include <utility>
#include <cstdint>
#include <vector>

namespace kestrane::prover::detail {

// (antecedent → consequent) → conclusion, over variables.
struct ImplicationClause {
  int antecedent;
  int consequent;
  int conclusion;
};

class Clausifier {
 public:
  explicit Clausifier(CaDiCaL::Solver& solver) : solver_(solver) {}

  // The variable equivalent to f, defining f and its subformulas on first sight.
  int variable(Formula f);

  const std::vector<ImplicationClause>& implications() const { return implications_; }
  // The implication clauses that define the formulas of the sequent and their subformulas (all
  // defined already, by variable()), in the order they were made. A counter-model of the
  // sequent needs only these satisfied: other formulas' names are free there.
  std::vector<std::uint32_t> relevant_implications(const Sequent& sequent) const;
  // The highest variable in use (variables are 1 to variables()).
  int variables() const { return static_cast<int>(atom_of_variable_.size()) - 1; }
  // The atom that a variable stands for, or a null formula for a fresh name.
  Formula atom_of(int variable) const { return atom_of_variable_[variable]; }

 private:
  int fresh(Formula atom = Formula());
  void clause(std::initializer_list<int> literals);
  int define(Kind kind, int left, int right);
  int implication(int antecedent, int consequent);
  int constant(bool value);

  CaDiCaL::Solver& solver_;
  std::vector<int> variable_of_id_;  // by formula id; 0 until defined
  // By formula id: the implication clauses made (or found) for that formula's own connective.
  std::vector<std::vector<std::uint32_t>> implications_of_id_;
  std::map<int, std::uint32_t> implication_of_variable_;  // p of (a → b) → p, to its clause
  std::vector<std::uint32_t>* defining_ = nullptr;        // where implication() records
  std::vector<Formula> atom_of_variable_{Formula()};      // index 0 unused
  std::vector<ImplicationClause> implications_;
  std::map<std::pair<int, int>, int> implication_variables_;  // a → b built for ↔ and ¬
  std::map<std::pair<int, int>, int> conjunction_variables_;
  int top_ = 0;
  int bottom_ = 0;
};

}  // namespace kestrane::prover::detail
