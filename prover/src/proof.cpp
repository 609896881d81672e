// The calculus's form of formulas and sequents, rule names, and the proof DAG's bookkeeping.
#include <kestrane/prover/proof.hpp>

#include <algorithm>
#include <unordered_map>

namespace kestrane::prover {

// Rewrites truth, negation and equivalence into the connectives that remain: ~A becomes A -> _|_,
// and A <-> B becomes (A -> B) & (B -> A). The results are made in the given store, so their ids
// compare with those of its other formulas.
Formula core_formula(FormulaStore& store, Formula formula) {
  // Bottom-up over the distinct subformulas, without recursion (formulas may be deep).
  std::unordered_map<Formula, Formula> done;
  std::vector<std::pair<Formula, bool>> pending{{formula, false}};
  while (!pending.empty()) {
    auto [current, expanded] = pending.back();
    pending.pop_back();
    // A subformula used in several places can be on the stack more than once; the later copies are
    // dropped here, so it is translated once.
    if (done.contains(current)) continue;
    const int arity = current.arity();
    // On the first visit the formula goes back on the stack beneath its operands, marked as
    // expanded, so it comes up again when both are in the map. That is what lets the lookup by
    // at() below succeed.
    if (!expanded && arity > 0) {
      pending.push_back({current, true});
      pending.push_back({current.left(), false});
      if (arity == 2) pending.push_back({current.right(), false});
      continue;
    }
    const auto core = [&](Formula part) { return done.at(part); };
    Formula result;
    switch (current.kind()) {
      case Kind::atom:
      case Kind::bottom:
        result = current;
        break;
      case Kind::top:
        result = store.implication(store.bottom(), store.bottom());
        break;
      case Kind::negation:
        result = store.implication(core(current.left()), store.bottom());
        break;
      case Kind::equivalence: {
        const Formula a = core(current.left());
        const Formula b = core(current.right());
        result = store.conjunction(store.implication(a, b), store.implication(b, a));
        break;
      }
      // Conjunction, disjunction and implication keep their connective, with translated operands.
      default:
        result = store.make(current.kind(), core(current.left()), core(current.right()));
        break;
    }
    done.emplace(current, result);
  }
  return done.at(formula);
}

// Sorting by id puts equal formulas side by side, which std::unique needs: ids 7, 3, 7 become 3,
// 7. The proof checker demands this strictly rising order.
Sequent canonical_sequent(const Sequent& sequent) {
  Sequent result = sequent;
  std::sort(result.hypotheses.begin(), result.hypotheses.end(),
            [](Formula a, Formula b) { return a.id() < b.id(); });
  result.hypotheses.erase(std::unique(result.hypotheses.begin(), result.hypotheses.end()),
                          result.hypotheses.end());
  return result;
}

// Sorted after the translation, not before: the new formulas have other ids, and different
// hypotheses can meet in one core, as ~A and A -> _|_ do.
Sequent core_sequent(FormulaStore& store, const Sequent& sequent) {
  Sequent result;
  for (Formula hypothesis : sequent.hypotheses) {
    result.hypotheses.push_back(core_formula(store, hypothesis));
  }
  result.goal = core_formula(store, sequent.goal);
  return canonical_sequent(result);
}

// Compares the hypotheses position by position, so two sequents with the same set match only if
// both are in canonical order. The hash depends on the order too.
bool SequentEqual::operator()(const Sequent& a, const Sequent& b) const noexcept {
  return a.goal == b.goal && a.hypotheses == b.hypotheses;
}

std::size_t SequentHash::operator()(const Sequent& sequent) const noexcept {
  std::size_t seed = sequent.goal.is_null() ? 0 : sequent.goal.id();
  for (Formula hypothesis : sequent.hypotheses) {
    seed ^= hypothesis.id() + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  }
  return seed;
}

std::string_view rule_name(Rule rule) noexcept {
  switch (rule) {
    case Rule::axiom:
      return "axiom";
    case Rule::falsity_left:
      return "falsity_left";
    case Rule::conjunction_right:
      return "conjunction_right";
    case Rule::conjunction_left:
      return "conjunction_left";
    case Rule::disjunction_right_first:
      return "disjunction_right_first";
    case Rule::disjunction_right_second:
      return "disjunction_right_second";
    case Rule::disjunction_left:
      return "disjunction_left";
    case Rule::implication_right:
      return "implication_right";
    case Rule::atom_implication_left:
      return "atom_implication_left";
    case Rule::conjunction_implication_left:
      return "conjunction_implication_left";
    case Rule::disjunction_implication_left:
      return "disjunction_implication_left";
    case Rule::implication_implication_left:
      return "implication_implication_left";
    case Rule::hypothesis:
      return "hypothesis";
    case Rule::modus_ponens:
      return "modus_ponens";
    case Rule::weakening:
      return "weakening";
    case Rule::cut:
      return "cut";
  }
  return "unknown";
}

// Also tells how many entries of a step's premises may be read. A rule not listed counts as having
// one, so a new rule with none or two must be added here.
std::size_t premise_count(Rule rule) noexcept {
  switch (rule) {
    case Rule::axiom:
    case Rule::falsity_left:
    case Rule::hypothesis:
      return 0;
    case Rule::conjunction_right:
    case Rule::disjunction_left:
    case Rule::implication_implication_left:
    case Rule::cut:
      return 2;
    default:
      return 1;
  }
}

// Counts the steps of the proof written out as a tree, a shared step once for each use. If step 1
// uses step 0 for both premises the size is 1 + 1 + 1 = 3; with a cap of 2 the answer is empty.
std::optional<std::size_t> Proof::tree_size(std::size_t cap) const {
  // Premises come first, so one pass suffices; sizes saturate just above cap.
  std::vector<std::size_t> sizes(steps_.size());
  // One above the cap is enough to mark a size as too large; at SIZE_MAX adding one would wrap to
  // zero.
  const std::size_t saturated = cap == SIZE_MAX ? cap : cap + 1;
  for (std::size_t index = 0; index < steps_.size(); ++index) {
    const Step& step = steps_[index];
    std::size_t total = 1;
    for (std::size_t premise = 0; premise < premise_count(step.rule); ++premise) {
      const std::size_t from = step.premises[premise];
      const std::size_t part = from < index ? sizes[from] : 0;
      // The total stays at or below the limit, so the subtraction cannot wrap, whereas adding
      // first could overflow when shared steps double the size again and again.
      total = part > saturated - total ? saturated : total + part;
    }
    sizes[index] = total;
  }
  if (steps_.empty()) return 0;
  if (sizes.back() > cap) return std::nullopt;
  return sizes.back();
}

}  // namespace kestrane::prover
