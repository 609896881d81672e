// Forcing is computed for every subformula at every world, operands before the formulas above
// them (ids grow that way) and, for the connectives that look upwards, successors before the
// worlds below them: w forces A → B exactly when w does not force A or forces B, and every
// immediate successor of w forces A → B (the order being the closure of the successor lists).
#include <kestrane/prover/model_check.hpp>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace kestrane::prover {

namespace {

// The worlds ordered so that every world comes after all its successors; empty if there is a
// cycle.
std::vector<std::uint32_t> successors_first(const KripkeModel& model) {
  const std::size_t n = model.worlds();
  std::vector<std::size_t> pending(n, 0);  // successors not yet placed
  std::vector<std::vector<std::uint32_t>> predecessors(n);
  for (std::uint32_t w = 0; w < n; ++w)
    for (std::uint32_t v : model.successors[w]) {
      ++pending[w];
      predecessors[v].push_back(w);
    }
  std::vector<std::uint32_t> order;
  for (std::uint32_t w = 0; w < n; ++w)
    if (pending[w] == 0) order.push_back(w);
  for (std::size_t i = 0; i < order.size(); ++i)
    for (std::uint32_t p : predecessors[order[i]])
      if (--pending[p] == 0) order.push_back(p);
  if (order.size() != n) order.clear();
  return order;
}

}  // namespace

ModelCheck check_counter_model(const KripkeModel& model, const Sequent& sequent) {
  const std::size_t n = model.worlds();
  if (n == 0) return {false, "the model has no world"};
  if (model.successors.size() != n) return {false, "the successor lists do not match the worlds"};
  for (std::uint32_t w = 0; w < n; ++w)
    for (std::uint32_t v : model.successors[w])
      if (v >= n) return {false, "world " + std::to_string(w) + " has a successor out of range"};
  std::vector<std::uint32_t> order = successors_first(model);
  if (order.empty()) return {false, "the successor relation has a cycle: not a partial order"};

  std::vector<std::unordered_set<Formula>> valuation(n);
  for (std::uint32_t w = 0; w < n; ++w)
    for (Formula a : model.true_atoms[w]) {
      if (a.is_null() || a.kind() != Kind::atom)
        return {false, "world " + std::to_string(w) + " lists something that is not an atom"};
      valuation[w].insert(a);
    }
  for (std::uint32_t w = 0; w < n; ++w)
    for (std::uint32_t v : model.successors[w])
      for (Formula a : valuation[w])
        if (!valuation[v].contains(a))
          return {false, "not monotone: " + std::string(a.atom_name()) + " holds at world " +
                             std::to_string(w) + " and not at its successor " + std::to_string(v)};

  // The subformulas of the sequent, operands first.
  std::vector<Formula> subformulas;
  std::unordered_set<Formula> seen;
  std::vector<Formula> stack(sequent.hypotheses.begin(), sequent.hypotheses.end());
  stack.push_back(sequent.goal);
  while (!stack.empty()) {
    Formula f = stack.back();
    stack.pop_back();
    if (!seen.insert(f).second) continue;
    subformulas.push_back(f);
    if (f.arity() >= 1) stack.push_back(f.left());
    if (f.arity() == 2) stack.push_back(f.right());
  }
  std::sort(subformulas.begin(), subformulas.end(),
            [](Formula a, Formula b) { return a.id() < b.id(); });
  std::unordered_map<Formula, std::size_t> index;
  for (std::size_t i = 0; i < subformulas.size(); ++i) index.emplace(subformulas[i], i);

  // forced[w][i]: world w forces subformulas[i].
  std::vector<std::vector<bool>> forced(n, std::vector<bool>(subformulas.size(), false));
  for (std::uint32_t w : order) {
    auto holds_above = [&](std::size_t i) {
      return std::all_of(model.successors[w].begin(), model.successors[w].end(),
                         [&](std::uint32_t v) { return static_cast<bool>(forced[v][i]); });
    };
    for (std::size_t i = 0; i < subformulas.size(); ++i) {
      Formula f = subformulas[i];
      auto at = [&](Formula g) { return static_cast<bool>(forced[w][index.at(g)]); };
      bool value = false;
      switch (f.kind()) {
        case Kind::atom:
          value = valuation[w].contains(f);
          break;
        case Kind::top:
          value = true;
          break;
        case Kind::bottom:
          value = false;
          break;
        case Kind::conjunction:
          value = at(f.left()) && at(f.right());
          break;
        case Kind::disjunction:
          value = at(f.left()) || at(f.right());
          break;
        case Kind::negation:
          value = !at(f.left()) && holds_above(i);
          break;
        case Kind::implication:
          value = (!at(f.left()) || at(f.right())) && holds_above(i);
          break;
        case Kind::equivalence:
          value = at(f.left()) == at(f.right()) && holds_above(i);
          break;
      }
      forced[w][i] = value;
    }
  }
  for (Formula h : sequent.hypotheses)
    if (!forced[0][index.at(h)])
      return {false, "the root does not force the hypothesis " + to_string(h)};
  if (forced[0][index.at(sequent.goal)])
    return {false, "the root forces the goal " + to_string(sequent.goal)};
  return {true, {}};
}

}  // namespace kestrane::prover
