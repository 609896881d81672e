// Deciding intuitionistic propositional logic: is a sequent provable, and if not, a Kripke model
// in which it fails.
//
// The method is SAT modulo intuitionistic implications (Claessen and Rosén, 2015): every
// subformula is named by a fresh variable defined equivalent to it, and the definitions become
// flat clauses (conjunctions of atoms imply disjunctions of atoms) plus implication clauses
// (a → b) → c over variables. An incremental SAT solver (CaDiCaL) searches for a counter-model
// in rounds: a model of the flat clauses that makes the hypotheses true and the goal false is a
// candidate root; each implication clause that a world of the round leaves open (a and c false)
// needs a world above it with a true and b false, taken from the worlds already found or asked of
// the solver. When the solver shows instead that the world's true variables and a give b, the
// world's reason is learned as a flat clause and the next round starts from a new root. What it
// learns holds in every model of the definitions, so it is kept for every later question: a
// Prover answers many sequents over one store more cheaply than separate provers would. The
// worlds of a counter-model are shared wherever one serves several worlds below it, so models
// stay small (a few worlds on the benchmark families), though not necessarily minimal.
//
// The search keeps its worlds on the heap, not the stack: its depth needs no large stack.
//
// A Prover is used by one thread at a time. Another thread may stop a decision in progress
// through the std::stop_source behind Limits::stop, and any decision ends by itself at
// Limits::deadline; the decision then reports Verdict::stopped, never a guess, and the prover
// stays usable.
#pragma once

#include <kestrane/prover/formula.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace kestrane::prover {

// Bounds on one decision: a stop request from another thread, and a time.
struct Limits {
  std::stop_token stop;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

enum class Verdict : std::uint8_t {
  theorem,              // the hypotheses entail the goal intuitionistically
  counter_satisfiable,  // they do not: a Kripke model shows it
  stopped,              // the decision was stopped or ran out of time before it knew
};

// A finite Kripke model. Worlds are numbered from 0, the root; the order is the reflexive and
// transitive closure of `successors` (which must be acyclic). `true_atoms[w]` lists the atoms
// (Kind::atom formulas of the store) that hold at w; every atom not listed is false there.
struct KripkeModel {
  std::vector<std::vector<Formula>> true_atoms;
  std::vector<std::vector<std::uint32_t>> successors;

  std::size_t worlds() const { return true_atoms.size(); }
};

// What one decision did, for reports and benchmarks.
struct DecisionStatistics {
  std::uint64_t sat_calls = 0;
  std::uint64_t learned_clauses = 0;
  std::uint64_t worlds_tried = 0;
};

struct Decision {
  Verdict verdict = Verdict::stopped;
  // For Verdict::counter_satisfiable when a model was asked for: its root forces every
  // hypothesis and not the goal.
  std::optional<KripkeModel> model;
  DecisionStatistics statistics;
};

class Prover {
 public:
  // The store must outlive the prover. The prover reads formulas and never builds any, so the
  // caller may keep building in the store between decisions (not during one).
  explicit Prover(const FormulaStore& store);
  ~Prover();
  Prover(Prover&&) noexcept;
  Prover& operator=(Prover&&) noexcept;
  Prover(const Prover&) = delete;
  Prover& operator=(const Prover&) = delete;

  // Decides the sequent, whose formulas must come from the prover's store (std::invalid_argument
  // for a null formula); with `want_model`, a counter-satisfiable answer carries its model.
  Decision decide(const Sequent& sequent, const Limits& limits = {}, bool want_model = true);

  // The oracle: true when provable, false when not, nullopt when stopped. Builds no model;
  // meant to be called many times over formulas of one store.
  std::optional<bool> provable(const Sequent& sequent, const Limits& limits = {});

  // Totals over every decision so far.
  const DecisionStatistics& statistics() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kestrane::prover
