// The search: one CaDiCaL solver holds the definitions of every formula seen and every clause
// learned; search() looks for a counter-model in rounds, each from a root world that the solver
// proposes, and learns a clause whenever a world's open implication turns out to follow.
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

// Worlds as bit sets, for the shrinking below.
using WorldSet = std::vector<std::uint64_t>;

bool in(const WorldSet& set, std::size_t w) { return (set[w >> 6] >> (w & 63)) & 1; }
void put(WorldSet& set, std::size_t w) { set[w >> 6] |= std::uint64_t{1} << (w & 63); }
void drop(WorldSet& set, std::size_t w) { set[w >> 6] &= ~(std::uint64_t{1} << (w & 63)); }

// Is every world of `above`, restricted to `kept`, in `forced` too?
bool within(const WorldSet& above, const WorldSet& kept, const WorldSet& antecedent,
            const WorldSet& consequent) {
  for (std::size_t i = 0; i < above.size(); ++i)
    if (above[i] & kept[i] & antecedent[i] & ~consequent[i]) return false;
  return true;
}

// Makes a counter-model smaller: drops, one at a time from the last, each world whose removal
// leaves a counter-model (the root forcing every hypothesis and not the goal, under the order
// restricted to the worlds kept; a restriction stays monotone). The search's worlds carry names
// of subformulas that a model need not respect once their atoms are fixed, so a smaller model
// often exists (Peirce's law: two worlds where the search found four). Forcing is evaluated here
// from Kripke semantics on bit sets of worlds; the model that results is checked like any other.
// Skipped where its cost (worlds cubed times formulas) would pass `budget`, and left as it is
// when the limits are reached.
KripkeModel shrink(KripkeModel model, const Sequent& sequent, const Limits& limits, double budget) {
  const std::size_t worlds = model.worlds();
  const std::size_t words = worlds / 64 + 1;
  std::vector<Formula> formulas;  // the sequent's subformulas, operands first
  {
    std::vector<Formula> stack(sequent.hypotheses.begin(), sequent.hypotheses.end());
    stack.push_back(sequent.goal);
    std::vector<char> seen;
    while (!stack.empty()) {
      Formula f = stack.back();
      stack.pop_back();
      if (f.id() >= seen.size()) seen.resize(f.id() + 1, 0);
      if (seen[f.id()]) continue;
      seen[f.id()] = 1;
      formulas.push_back(f);
      if (f.arity() >= 1) stack.push_back(f.left());
      if (f.arity() == 2) stack.push_back(f.right());
    }
    std::sort(formulas.begin(), formulas.end(),
              [](Formula a, Formula b) { return a.id() < b.id(); });
  }
  if (worlds <= 1 || static_cast<double>(worlds) * static_cast<double>(worlds) *
                             static_cast<double>(words) * static_cast<double>(formulas.size()) >
                         budget)
    return model;

  // up[w]: w and every world above it. Successors are found after their worlds' parents were
  // numbered, but not always after them, so the closure is taken to a fixed point.
  std::vector<WorldSet> up(worlds, WorldSet(words, 0));
  for (std::size_t w = 0; w < worlds; ++w) {
    put(up[w], w);
    for (std::uint32_t v : model.successors[w]) put(up[w], v);
  }
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t w = 0; w < worlds; ++w)
      for (std::size_t v = 0; v < worlds; ++v)
        if (v != w && in(up[w], v))
          for (std::size_t i = 0; i < words; ++i)
            if (up[v][i] & ~up[w][i]) {
              up[w][i] |= up[v][i];
              changed = true;
            }
  }
  std::vector<WorldSet> atom_worlds(formulas.empty() ? 0 : formulas.back().id() + 1);
  for (std::size_t w = 0; w < worlds; ++w)
    for (Formula a : model.true_atoms[w]) {
      if (a.id() >= atom_worlds.size()) continue;  // an atom the sequent does not mention
      if (atom_worlds[a.id()].empty()) atom_worlds[a.id()].assign(words, 0);
      put(atom_worlds[a.id()], w);
    }

  std::vector<WorldSet> forced(atom_worlds.size());
  auto refutes = [&](const WorldSet& kept) {
    for (Formula f : formulas) {
      WorldSet& set = forced[f.id()];
      set.assign(words, 0);
      switch (f.kind()) {
        case Kind::atom:
          if (!atom_worlds[f.id()].empty()) set = atom_worlds[f.id()];
          break;
        case Kind::top:
          set.assign(words, ~std::uint64_t{0});
          break;
        case Kind::bottom:
          break;
        case Kind::conjunction:
        case Kind::disjunction: {
          const WorldSet& a = forced[f.left().id()];
          const WorldSet& b = forced[f.right().id()];
          for (std::size_t i = 0; i < words; ++i)
            set[i] = f.kind() == Kind::conjunction ? a[i] & b[i] : a[i] | b[i];
          break;
        }
        case Kind::negation:
        case Kind::implication:
        case Kind::equivalence: {
          const WorldSet none(words, 0);
          const WorldSet& a = forced[f.left().id()];
          const WorldSet& b = f.kind() == Kind::negation ? none : forced[f.right().id()];
          for (std::size_t w = 0; w < worlds; ++w)
            if (in(kept, w) && within(up[w], kept, a, b) &&
                (f.kind() != Kind::equivalence || within(up[w], kept, b, a)))
              put(set, w);
          break;
        }
      }
    }
    for (Formula h : sequent.hypotheses)
      if (!in(forced[h.id()], 0)) return false;
    return !in(forced[sequent.goal.id()], 0);
  };

  WorldSet kept(words, 0);
  for (std::size_t w = 0; w < worlds; ++w) put(kept, w);
  if (!refutes(kept)) return model;  // not a counter-model: left for the checker to report
  for (std::size_t u = worlds; u-- > 1;) {
    if (LimitTerminator::reached(limits)) return model;
    drop(kept, u);
    if (!refutes(kept)) put(kept, u);
  }

  // The worlds kept, renumbered in order (the root stays 0), each with its nearest worlds above.
  std::vector<std::uint32_t> number(worlds, UINT32_MAX);
  std::vector<std::size_t> order;
  for (std::size_t w = 0; w < worlds; ++w)
    if (in(kept, w)) {
      number[w] = static_cast<std::uint32_t>(order.size());
      order.push_back(w);
    }
  KripkeModel smaller;
  for (std::size_t w : order) {
    smaller.true_atoms.push_back(std::move(model.true_atoms[w]));
    std::vector<std::uint32_t> next;
    for (std::size_t v : order) {
      if (v == w || !in(up[w], v)) continue;
      bool nearest = true;
      for (std::size_t u : order)
        if (u != w && u != v && in(up[w], u) && in(up[u], v)) nearest = false;
      if (nearest) next.push_back(number[v]);
    }
    smaller.successors.push_back(std::move(next));
  }
  return smaller;
}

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
  std::vector<std::uint32_t> relevant;  // the implication clauses of the sequent's formulas

  // A candidate world: a model of every flat clause known when it was found, as its true
  // variables, both listed (ascending) and as a bit set.
  struct World {
    std::vector<int> true_variables;
    std::vector<std::uint64_t> bits;

    bool holds(int v) const { return (bits[v >> 6] >> (v & 63)) & 1; }
    bool below(const World& other) const {
      for (std::size_t i = 0; i < bits.size(); ++i)
        if (bits[i] & ~other.bits[i]) return false;
      return true;
    }
  };
  std::vector<World> worlds;
  // The clauses learned in the current round, whose violating worlds go at its end.
  std::vector<std::pair<std::vector<int>, int>> ruled_out;

  enum class Outcome { proved, refuted, stopped };
  Outcome search(const std::vector<int>& assumptions, int goal, std::uint32_t& root,
                 std::vector<std::vector<std::uint32_t>>& successors);
  World read_world();
  std::optional<std::uint32_t> witness(const World& below,
                                       const detail::ImplicationClause& clause) const;
  bool learn(std::vector<int> core, int antecedent, int consequent, int conclusion);
  bool minimise(std::vector<int>& core, int goal);
  KripkeModel extract(std::uint32_t root,
                      const std::vector<std::vector<std::uint32_t>>& successors) const;
  Decision run(const Sequent& sequent, const Limits& limits, bool want_model);
};

// Looks for a Kripke counter-model one round at a time. A round takes a root world (hypotheses
// true, goal false) and closes it: every implication clause (a → b) → c that a world of the
// round leaves open (a and c false) needs a world above it with a true and b false, taken from
// the worlds known or asked of the solver under the world's true variables and a. When the
// solver shows b instead, the world's variables that it needed give a → b, hence c: that clause
// is learned for good, the worlds it rules out are dropped, and a new round starts from a new
// root. A round that closes every world is a counter-model. Each round learns a clause that one
// of its worlds, a model of every clause learned before, violated: a new clause each time, so the
// rounds end (restarting from the root, rather than repairing the world where the clause was
// found, keeps the search from digging under a root that cannot be closed).
Prover::State::Outcome Prover::State::search(const std::vector<int>& assumptions, int goal,
                                             std::uint32_t& root,
                                             std::vector<std::vector<std::uint32_t>>& successors) {
  // The round's worlds still being closed, each with the implication clauses left to look at
  // (from the last): depth first, so that a world made for one clause is closed before the next
  // clause looks for a world above, and the larger worlds it makes serve there too.
  std::vector<std::pair<std::uint32_t, std::size_t>> open;
  std::vector<char> visited;
  for (;;) {
    if (LimitTerminator::reached(*limits)) return Outcome::stopped;
    for (int a : assumptions) solver.assume(a);
    solver.assume(-goal);
    ++statistics->sat_calls;
    int status = solver.solve();
    if (status == 0) return Outcome::stopped;
    if (status == 20) return Outcome::proved;
    worlds.push_back(read_world());
    root = static_cast<std::uint32_t>(worlds.size() - 1);
    successors.assign(worlds.size(), {});
    visited.assign(worlds.size(), 0);
    visited[root] = 1;
    open.assign(1, {root, relevant.size()});
    bool learned = false;
    while (!open.empty() && !learned) {
      const std::uint32_t w = open.back().first;
      if (open.back().second == 0) {
        open.pop_back();
        continue;
      }
      const std::size_t k = --open.back().second;
      const detail::ImplicationClause clause = clausifier.implications()[relevant[k]];
      if (worlds[w].holds(clause.antecedent) || worlds[w].holds(clause.conclusion)) continue;
      std::optional<std::uint32_t> above = witness(worlds[w], clause);
      if (!above) {
        if (LimitTerminator::reached(*limits)) return Outcome::stopped;
        for (int v : worlds[w].true_variables) solver.assume(v);
        solver.assume(clause.antecedent);
        solver.assume(-clause.consequent);
        ++statistics->sat_calls;
        status = solver.solve();
        if (status == 0) return Outcome::stopped;
        if (status == 20) {
          std::vector<int> core;
          for (int v : worlds[w].true_variables)
            if (solver.failed(v)) core.push_back(v);
          if (!learn(std::move(core), clause.antecedent, clause.consequent, clause.conclusion))
            return Outcome::stopped;
          learned = true;
          break;
        }
        worlds.push_back(read_world());
        above = static_cast<std::uint32_t>(worlds.size() - 1);
        successors.emplace_back();
        visited.push_back(0);
      }
      successors[w].push_back(*above);
      if (!visited[*above]) {
        visited[*above] = 1;
        open.emplace_back(*above, relevant.size());
      }
    }
    if (!learned) return Outcome::refuted;
    std::erase_if(worlds, [&](const World& world) {
      for (const auto& [core, conclusion] : ruled_out) {
        if (world.holds(conclusion)) continue;
        if (std::all_of(core.begin(), core.end(), [&](int a) { return world.holds(a); }))
          return true;
      }
      return false;
    });
    ruled_out.clear();
  }
}

Prover::State::World Prover::State::read_world() {
  const int variables = clausifier.variables();
  World world;
  world.bits.assign(static_cast<std::size_t>(variables) / 64 + 1, 0);
  for (int v = 1; v <= variables; ++v)
    if (solver.val(v) > 0) {
      world.true_variables.push_back(v);
      world.bits[v >> 6] |= std::uint64_t{1} << (v & 63);
    }
  ++statistics->worlds_tried;
  return world;
}

// A known world that can stand above `below` and refute the clause's antecedent → consequent
// there; the latest first, since it was found for the current round.
std::optional<std::uint32_t> Prover::State::witness(const World& below,
                                                    const detail::ImplicationClause& clause) const {
  for (std::size_t k = worlds.size(); k-- > 0;) {
    const World& above = worlds[k];
    if (above.holds(clause.antecedent) && !above.holds(clause.consequent) && below.below(above))
      return static_cast<std::uint32_t>(k);
  }
  return std::nullopt;
}

// The core (true variables of a world) and the antecedent give the consequent: the core alone
// gives antecedent → consequent, hence the conclusion. Learns that clause, minimised first, and
// drops the worlds that violate it. False when stopped.
bool Prover::State::learn(std::vector<int> core, int antecedent, int consequent, int conclusion) {
  core.push_back(antecedent);
  if (!minimise(core, consequent)) return false;
  core.erase(std::remove(core.begin(), core.end(), antecedent), core.end());
  for (int a : core) solver.add(-a);
  solver.add(conclusion);
  solver.add(0);
  ++statistics->learned_clauses;
  ruled_out.push_back({std::move(core), conclusion});
  return true;
}

// Shrinks a set of assumptions from which the goal follows to one from which no assumption can
// be dropped: the clause learned from it is then as short, and as general, as it can be. The
// latest variables go first: they name the larger subformulas, and a clause kept over atoms and
// small subformulas serves more worlds (on the equivalences, dropping the small ones first made
// rounds by the thousand). False when stopped (the core is then still sufficient, only not
// minimal).
bool Prover::State::minimise(std::vector<int>& core, int goal) {
  std::sort(core.begin(), core.end());
  std::vector<int> trial;
  for (std::size_t i = core.size(); i-- > 0;) {
    trial.clear();
    for (std::size_t j = 0; j < core.size(); ++j)
      if (j != i) trial.push_back(core[j]);
    for (int a : trial) solver.assume(a);
    solver.assume(-goal);
    ++statistics->sat_calls;
    int status = solver.solve();
    if (status == 0) return false;
    if (status == 20) {
      // Dropping core[i] keeps the goal; keep only what this proof needed. The items after i
      // were needed even with more beside them, so they stay at the end; the next to try is
      // the last of those before them.
      const std::size_t after = core.size() - 1 - i;
      std::vector<int> smaller;
      for (int a : trial)
        if (solver.failed(a)) smaller.push_back(a);
      core = std::move(smaller);
      i = core.size() >= after ? core.size() - after : 0;
    }
  }
  return true;
}

// The worlds reachable from the root through the round's successors, renumbered from 0 in the
// order first reached; a world's atoms are its true variables that name atoms.
KripkeModel Prover::State::extract(
    std::uint32_t root, const std::vector<std::vector<std::uint32_t>>& successors) const {
  std::vector<std::uint32_t> number(worlds.size(), UINT32_MAX);
  std::vector<std::uint32_t> order{root};
  number[root] = 0;
  for (std::size_t i = 0; i < order.size(); ++i)
    for (std::uint32_t child : successors[order[i]])
      if (number[child] == UINT32_MAX) {
        number[child] = static_cast<std::uint32_t>(order.size());
        order.push_back(child);
      }
  KripkeModel model;
  for (std::uint32_t w : order) {
    std::vector<Formula> atoms;
    for (int v : worlds[w].true_variables)
      if (!clausifier.atom_of(v).is_null()) atoms.push_back(clausifier.atom_of(v));
    model.true_atoms.push_back(std::move(atoms));
    std::vector<std::uint32_t> children;
    for (std::uint32_t child : successors[w]) children.push_back(number[child]);
    std::sort(children.begin(), children.end());
    children.erase(std::unique(children.begin(), children.end()), children.end());
    model.successors.push_back(std::move(children));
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
  worlds.clear();
  ruled_out.clear();
  std::uint32_t root = 0;
  std::vector<std::vector<std::uint32_t>> successors;
  Outcome outcome = search(assumptions, goal, root, successors);
  solver.disconnect_terminator();

  switch (outcome) {
    case Outcome::proved:
      decision.verdict = Verdict::theorem;
      break;
    case Outcome::refuted:
      decision.verdict = Verdict::counter_satisfiable;
      if (want_model) decision.model = shrink(extract(root, successors), sequent, run_limits, 2e8);
      break;
    case Outcome::stopped:
      decision.verdict = Verdict::stopped;
      break;
  }
  worlds.clear();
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
