// Deciding intuitionistic propositional logic: is a sequent provable, and if not, a Kripke model
// in which it fails.
//
// The method is SAT modulo intuitionistic implications (Claessen and Rosén, 2015): every
// subformula is named by a fresh variable defined equivalent to it, and the definitions become
// flat clauses (conjunctions of atoms imply disjunctions of atoms) plus implication clauses
// (a → b) → c over variables. An incremental SAT solver (CaDiCaL) searches for a counter-model
// world by world: a model of the flat clauses that makes the hypotheses true and the goal false
// is a candidate world; each implication clause that the world leaves open (a and c false) is
// either refuted by a world above it, found the same way with a made true, or shown to follow,
// and then the world's reason is learned as a flat clause and the search asks again. What it
// learns holds in every model of the definitions, so it is kept for every later question: a
// Prover answers many sequents over one store more cheaply than separate provers would.
//
// The search recurses once for each implication it opens above a world (a few hundred bytes of
// stack a level), so its depth follows the nesting of implications in the problem: problems
// nested tens of thousands deep want a thread with a large stack (kestrane-prove gives its
// decision 512 MiB of reserved stack).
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
