// The search: one CaDiCaL solver holds the definitions of every formula seen and every clause
// learned; prove() looks for a world that refutes its goal under its assumptions, recursing into
// the implication clauses the world leaves open.
#include <kestrane/prover/decide.hpp>

#include "clausifier.hpp"

#include <cadical.hpp>

#include <algorithm>
#include <stdexcept>

namespace kestrane::prover {

namespace {

// Ends a SAT call when the decision is stopped or out of time.
class LimitTerminator : public CaDiCaL::Terminator {
 public:
  explicit LimitTerminator(const Limits& limits) : limits_(limits) {}
  bool terminate() override { return reached(limits_); }

  static bool reached(const Limits& limits) {
    return limits.stop.stop_requested() ||
           (limits.deadline != std::chrono::steady_clock::time_point::max() &&
            std::chrono::steady_clock::now() >= limits.deadline);
  }

 private:
  const Limits& limits_;
};

}  // namespace

struct Prover::State {
  explicit State(const FormulaStore& s) : store(s), clausifier(solver) {
    // Candidate worlds with few true atoms are smaller models and refute more.
    solver.set("phase", 0);
    // Variable elimination would remove the names of subformulas, which serve the search as
    // extension variables (they make the pigeon-hole formulas tractable).
    solver.set("elim", 0);
  }

  const FormulaStore& store;
  CaDiCaL::Solver solver;
  detail::Clausifier clausifier;
  DecisionStatistics totals;

  // The decision in progress.
  const Limits* limits = nullptr;
  DecisionStatistics* statistics = nullptr;
  bool building_model = false;
  std::vector<std::uint32_t> relevant;  // the implication clauses of the sequent's formulas
  KripkeModel worlds;  // every world made so far, children before parents; pruned at the end

  enum class Outcome { proved, refuted, stopped };
  struct Result {
    Outcome outcome;
    std::vector<int> core;    // proved: the assumptions that sufficed
    std::uint32_t world = 0;  // refuted: the counter-world's index in counter_worlds
  };

  // A world refuted in this decision: its true variables (ascending) and, when building a
  // model, its number in `worlds`.
  struct CounterWorld {
    std::vector<int> true_variables;
    std::uint32_t world = 0;
  };
  std::vector<CounterWorld> counter_worlds;

  // Is goal forced wherever the assumptions hold? The outermost call's core is not learned from,
  // so it is not minimised.
  Result prove(const std::vector<int>& assumptions, int goal, bool outermost = false);
  const CounterWorld* refuting_world(const std::vector<int>& below,
                                     const detail::ImplicationClause& clause) const;
  bool minimise(std::vector<int>& core, int goal);
  std::uint32_t make_world(const std::vector<char>& value, std::vector<std::uint32_t> children);
  KripkeModel extract(std::uint32_t root) const;
  Decision run(const Sequent& sequent, const Limits& limits, bool want_model);
};

Prover::State::Result Prover::State::prove(const std::vector<int>& assumptions, int goal,
                                           bool outermost) {
  const int variables = clausifier.variables();
  std::vector<char> value(variables + 1);
  std::vector<int> true_variables, next;
  for (;;) {
    if (LimitTerminator::reached(*limits)) return {Outcome::stopped, {}};
    for (int a : assumptions) solver.assume(a);
    solver.assume(-goal);
    ++statistics->sat_calls;
    int status = solver.solve();
    if (status == 0) return {Outcome::stopped, {}};
    if (status == 20) {
      Result proved{Outcome::proved, {}};
      for (int a : assumptions)
        if (solver.failed(a)) proved.core.push_back(a);
      if (!outermost && !minimise(proved.core, goal)) return {Outcome::stopped, {}};
      return proved;
    }
    // Copy the model out before any recursive call touches the solver.
    true_variables.clear();
    for (int v = 1; v <= variables; ++v) {
      value[v] = solver.val(v) > 0;
      if (value[v]) true_variables.push_back(v);
    }
    ++statistics->worlds_tried;
    bool learned = false;
    std::vector<std::uint32_t> children;
    for (std::size_t k = relevant.size(); k-- > 0 && !learned;) {
      const detail::ImplicationClause clause = clausifier.implications()[relevant[k]];
      if (value[clause.antecedent] || value[clause.conclusion]) continue;
      if (const CounterWorld* known = refuting_world(true_variables, clause)) {
        if (building_model) children.push_back(known->world);
        continue;
      }
      next = true_variables;
      next.push_back(clause.antecedent);
      Result above = prove(next, clause.consequent);
      switch (above.outcome) {
        case Outcome::stopped:
          return above;
        case Outcome::proved:
          // The world's true atoms (the core of them) give antecedent → consequent, hence the
          // conclusion: learned for good.
          for (int a : above.core)
            if (a != clause.antecedent) solver.add(-a);
          solver.add(clause.conclusion);
          solver.add(0);
          ++statistics->learned_clauses;
          learned = true;
          break;
        case Outcome::refuted:
          if (building_model) children.push_back(counter_worlds[above.world].world);
          break;
      }
    }
    if (!learned) {
      // Every clause this world leaves open is refuted above it: it is a counter-world, and
      // stays one for the rest of the decision (what is learned holds in every such world).
      CounterWorld found{std::move(true_variables), 0};
      if (building_model) found.world = make_world(value, std::move(children));
      counter_worlds.push_back(std::move(found));
      Result refuted{Outcome::refuted, {}};
      refuted.world = static_cast<std::uint32_t>(counter_worlds.size() - 1);
      return refuted;
    }
  }
}

// A counter-world found earlier in this decision that can stand above a world whose true
// variables are `below` and refute the clause's antecedent → consequent there.
const Prover::State::CounterWorld* Prover::State::refuting_world(
    const std::vector<int>& below, const detail::ImplicationClause& clause) const {
  for (std::size_t k = counter_worlds.size(); k-- > 0;) {
    const std::vector<int>& above = counter_worlds[k].true_variables;
    if (!std::binary_search(above.begin(), above.end(), clause.antecedent) ||
        std::binary_search(above.begin(), above.end(), clause.consequent))
      continue;
    if (std::includes(above.begin(), above.end(), below.begin(), below.end()))
      return &counter_worlds[k];
  }
  return nullptr;
}

// Shrinks a set of assumptions from which the goal follows to one from which no assumption can
// be dropped: the clause learned from it is then as short, and as general, as it can be. False
// when stopped (the core is then still sufficient, only not minimal).
bool Prover::State::minimise(std::vector<int>& core, int goal) {
  std::vector<int> trial;
  for (std::size_t i = 0; i < core.size();) {
    trial.clear();
    for (std::size_t j = 0; j < core.size(); ++j)
      if (j != i) trial.push_back(core[j]);
    for (int a : trial) solver.assume(a);
    solver.assume(-goal);
    ++statistics->sat_calls;
    int status = solver.solve();
    if (status == 0) return false;
    if (status == 20) {
      // Dropping core[i] keeps the goal; keep only what this proof needed. Items before i stay
      // (each was needed even with more beside it), in the same order.
      std::vector<int> smaller;
      for (int a : trial)
        if (solver.failed(a)) smaller.push_back(a);
      core = std::move(smaller);
      continue;
    }
    ++i;
  }
  return true;
}

std::uint32_t Prover::State::make_world(const std::vector<char>& value,
                                        std::vector<std::uint32_t> children) {
  std::vector<Formula> atoms;
  for (int v = 1; v < static_cast<int>(value.size()); ++v)
    if (value[v] && !clausifier.atom_of(v).is_null()) atoms.push_back(clausifier.atom_of(v));
  worlds.true_atoms.push_back(std::move(atoms));
  worlds.successors.push_back(std::move(children));
  return static_cast<std::uint32_t>(worlds.true_atoms.size() - 1);
}

// The worlds reachable from the root, renumbered from 0 in the order first reached.
KripkeModel Prover::State::extract(std::uint32_t root) const {
  std::vector<std::uint32_t> number(worlds.worlds(), UINT32_MAX);
  std::vector<std::uint32_t> order{root};
  number[root] = 0;
  for (std::size_t i = 0; i < order.size(); ++i)
    for (std::uint32_t child : worlds.successors[order[i]])
      if (number[child] == UINT32_MAX) {
        number[child] = static_cast<std::uint32_t>(order.size());
        order.push_back(child);
      }
  KripkeModel model;
  for (std::uint32_t w : order) {
    model.true_atoms.push_back(worlds.true_atoms[w]);
    std::vector<std::uint32_t> successors;
    for (std::uint32_t child : worlds.successors[w]) successors.push_back(number[child]);
    std::sort(successors.begin(), successors.end());
    successors.erase(std::unique(successors.begin(), successors.end()), successors.end());
    model.successors.push_back(std::move(successors));
  }
  return model;
}

Decision Prover::State::run(const Sequent& sequent, const Limits& run_limits, bool want_model) {
  Decision decision;
  if (sequent.goal.is_null())
    throw std::invalid_argument("Prover: the sequent has no goal (a null formula)");
  for (Formula h : sequent.hypotheses)
    if (h.is_null()) throw std::invalid_argument("Prover: a hypothesis is a null formula");
  std::vector<int> assumptions;
  for (Formula h : sequent.hypotheses) assumptions.push_back(clausifier.variable(h));
  int goal = clausifier.variable(sequent.goal);
  relevant = clausifier.relevant_implications(sequent);

  LimitTerminator terminator(run_limits);
  solver.connect_terminator(&terminator);
  limits = &run_limits;
  statistics = &decision.statistics;
  building_model = want_model;
  worlds = KripkeModel();
  counter_worlds.clear();
  Result result = prove(assumptions, goal, true);
  solver.disconnect_terminator();

  switch (result.outcome) {
    case Outcome::proved:
      decision.verdict = Verdict::theorem;
      break;
    case Outcome::refuted:
      decision.verdict = Verdict::counter_satisfiable;
      if (want_model) decision.model = extract(counter_worlds[result.world].world);
      break;
    case Outcome::stopped:
      decision.verdict = Verdict::stopped;
      break;
  }
  worlds = KripkeModel();
  counter_worlds.clear();
  totals.sat_calls += decision.statistics.sat_calls;
  totals.learned_clauses += decision.statistics.learned_clauses;
  totals.worlds_tried += decision.statistics.worlds_tried;
  return decision;
}

Prover::Prover(const FormulaStore& store) : state_(std::make_unique<State>(store)) {}
Prover::~Prover() = default;
Prover::Prover(Prover&&) noexcept = default;
Prover& Prover::operator=(Prover&&) noexcept = default;

Decision Prover::decide(const Sequent& sequent, const Limits& limits, bool want_model) {
  return state_->run(sequent, limits, want_model);
}

std::optional<bool> Prover::provable(const Sequent& sequent, const Limits& limits) {
  Decision decision = state_->run(sequent, limits, false);
  if (decision.verdict == Verdict::stopped) return std::nullopt;
  return decision.verdict == Verdict::theorem;
}

const DecisionStatistics& Prover::statistics() const { return state_->totals; }

}  // namespace kestrane::prover
