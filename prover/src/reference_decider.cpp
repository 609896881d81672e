// The reference decider (backtracking G4ip) and the classical truth table.
#include <kestrane/prover/reference_decider.hpp>

#include <kestrane/prover/proof.hpp>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace kestrane::prover {

namespace {

// Decides sequents in two independent ways: by a full backtracking G4ip search for intuitionistic
// provability, and by truth table for classical validity. The search reduces a sequent to
// premises, asks the memoized `provable` about each, and backs up when a choice fails. The truth
// table shares no state with it and works on the formulas as given, negation and equivalence
// included. The two can differ: with no hypotheses, p ∨ (p → ⊥) passes the table but has no G4ip
// proof.
class Decider {
 public:
  explicit Decider(FormulaStore& store) : store_(store) {}

  // No mark for a sequent under way is needed: each G4ip rule's premises are smaller in a
  // well-founded order, so the recursion cannot come back to the same sequent.
  bool provable(const Sequent& sequent) {
    if (auto known = decided_.find(sequent); known != decided_.end()) return known->second;
    const bool answer = decide(sequent);
    decided_.emplace(sequent, answer);
    return answer;
  }

 private:
  // Has no rule for top, negation or equivalence, so sequents must have gone through
  // `core_sequent` first. Invertible rules come first and return their premises' answer outright,
  // since a failed premise there refutes the conclusion; only the later choices backtrack.
  bool decide(const Sequent& sequent) {
    const Formula goal = sequent.goal;
    const auto held = [&](Formula formula) {
      return std::find(sequent.hypotheses.begin(), sequent.hypotheses.end(), formula) !=
             sequent.hypotheses.end();
    };
    if (held(store_.bottom())) return true;
    if (goal.kind() == Kind::atom && held(goal)) return true;
    for (Formula hypothesis : sequent.hypotheses) {
      if (hypothesis.kind() == Kind::conjunction) {
        return provable(with(sequent, hypothesis, {hypothesis.left(), hypothesis.right()}, goal));
      }
      if (hypothesis.kind() == Kind::disjunction) {
        return provable(with(sequent, hypothesis, {hypothesis.left()}, goal)) &&
               provable(with(sequent, hypothesis, {hypothesis.right()}, goal));
      }
      if (hypothesis.kind() != Kind::implication) continue;
      const Formula a = hypothesis.left();
      const Formula b = hypothesis.right();
      // An implication from an atom not held is passed over; it becomes usable once another rule
      // puts that atom among the hypotheses.
      if (a.kind() == Kind::atom && held(a)) {
        return provable(with(sequent, hypothesis, {b}, goal));
      }
      if (a.kind() == Kind::conjunction) {
        const Formula curried = store_.implication(a.left(), store_.implication(a.right(), b));
        return provable(with(sequent, hypothesis, {curried}, goal));
      }
      if (a.kind() == Kind::disjunction) {
        return provable(with(sequent, hypothesis,
                             {store_.implication(a.left(), b), store_.implication(a.right(), b)},
                             goal));
      }
    }
    switch (goal.kind()) {
      case Kind::implication:
        // Nothing is to be removed here, hence the default `Formula()`: the context keeps its
        // hypotheses and gains the antecedent.
        return provable(with(sequent, Formula(), {goal.left()}, goal.right()));
      case Kind::conjunction:
        return provable(Sequent{sequent.hypotheses, goal.left()}) &&
               provable(Sequent{sequent.hypotheses, goal.right()});
      // Failure of both sides does not refute the goal: a (C → D) → B hypothesis may have to be
      // used first, so control falls through to the loop below.
      case Kind::disjunction:
        if (provable(Sequent{sequent.hypotheses, goal.left()}) ||
            provable(Sequent{sequent.hypotheses, goal.right()})) {
          return true;
        }
        break;
      default:
        break;
    }
    for (Formula hypothesis : sequent.hypotheses) {
      if (hypothesis.kind() != Kind::implication) continue;
      const Formula a = hypothesis.left();
      if (a.kind() != Kind::implication) continue;
      const Formula b = hypothesis.right();
      // The first premise proves C → D with D → B in place of the hypothesis, the second uses B.
      // For (p → p) → q ⇒ q these are p → q ⇒ p → p and q ⇒ q, and both hold. If either fails, the
      // next such hypothesis is tried.
      if (provable(with(sequent, hypothesis, {store_.implication(a.right(), b)}, a)) &&
          provable(with(sequent, hypothesis, {b}, goal))) {
        return true;
      }
    }
    return false;
  }

  static Sequent with(const Sequent& sequent, Formula removed, std::initializer_list<Formula> added,
                      Formula goal) {
    Sequent result{{}, goal};
    for (Formula formula : sequent.hypotheses) {
      if (formula != removed) result.hypotheses.push_back(formula);
    }
    result.hypotheses.insert(result.hypotheses.end(), added);
    // Canonical form lets contexts reached by different orders of rules share one entry in
    // `decided_`.
    return canonical_sequent(result);
  }

  FormulaStore& store_;
  std::unordered_map<Sequent, bool, SequentHash, SequentEqual> decided_;
};

}  // namespace

bool reference_provable(FormulaStore& store, const Sequent& sequent) {
  // The memo lasts for this call only, but implications built during the search are made in the
  // caller's store.
  return Decider(store).provable(core_sequent(store, sequent));
}

bool classically_valid(const Sequent& sequent) {
  // The distinct subformulas in id order (operands before the formulas above them), then every
  // row of the truth table over their atoms.
  std::vector<Formula> formulas;
  // Serves first as the visited set, with 0 as a placeholder, so shared subformulas are collected
  // once; real indices are filled in after the sort.
  std::unordered_map<Formula, std::size_t> position;
  std::vector<Formula> pending = sequent.hypotheses;
  pending.push_back(sequent.goal);
  while (!pending.empty()) {
    const Formula formula = pending.back();
    pending.pop_back();
    if (position.contains(formula)) continue;
    position.emplace(formula, 0);
    formulas.push_back(formula);
    if (formula.arity() >= 1) pending.push_back(formula.left());
    if (formula.arity() == 2) pending.push_back(formula.right());
  }
  std::sort(formulas.begin(), formulas.end(), [](Formula a, Formula b) { return a.id() < b.id(); });
  std::vector<std::size_t> atoms;
  for (std::size_t index = 0; index < formulas.size(); ++index) {
    position[formulas[index]] = index;
    if (formulas[index].kind() == Kind::atom) atoms.push_back(index);
  }
  // Caps the table at 2^24 = 16,777,216 rows and keeps the shift below within 32 bits.
  if (atoms.size() > 24) throw std::length_error("classically_valid: more than 24 atoms");
  std::vector<bool> value(formulas.size());
  for (std::uint32_t row = 0; row < (1U << atoms.size()); ++row) {
    // Bit k of the row is the value of atom k: row 5 (binary 101) makes atoms 0 and 2 true and
    // atom 1 false. With no atoms there is still one row.
    for (std::size_t atom = 0; atom < atoms.size(); ++atom) value[atoms[atom]] = (row >> atom) & 1U;
    for (std::size_t index = 0; index < formulas.size(); ++index) {
      const Formula formula = formulas[index];
      const auto of = [&](Formula part) { return static_cast<bool>(value[position.at(part)]); };
      switch (formula.kind()) {
        case Kind::atom:
          break;
        case Kind::top:
          value[index] = true;
          break;
        case Kind::bottom:
          value[index] = false;
          break;
        case Kind::negation:
          value[index] = !of(formula.left());
          break;
        case Kind::conjunction:
          value[index] = of(formula.left()) && of(formula.right());
          break;
        case Kind::disjunction:
          value[index] = of(formula.left()) || of(formula.right());
          break;
        case Kind::implication:
          value[index] = !of(formula.left()) || of(formula.right());
          break;
        case Kind::equivalence:
          value[index] = of(formula.left()) == of(formula.right());
          break;
      }
    }
    // With no hypotheses this is true, so the goal itself must hold in every row.
    const bool premises = std::all_of(
        sequent.hypotheses.begin(), sequent.hypotheses.end(),
        [&](Formula formula) { return static_cast<bool>(value[position.at(formula)]); });
    if (premises && !value[position.at(sequent.goal)]) return false;
  }
  return true;
}

}  // namespace kestrane::prover
