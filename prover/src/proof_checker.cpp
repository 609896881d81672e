// The proof checker: each step against the rule it names, from the rules of the calculus alone. It
// builds no formula: the formulas a rule adds are recognised by their shape.
#include <kestrane/prover/proof_checker.hpp>

#include <algorithm>
#include <functional>
#include <set>
#include <utility>
#include <vector>

namespace kestrane::prover {

namespace {

using Hypotheses = std::vector<Formula>;

bool has(const Hypotheses& hypotheses, Formula formula) {
  return std::find(hypotheses.begin(), hypotheses.end(), formula) != hypotheses.end();
}

// The null test comes first, so callers may ask about the kind of a formula that might be absent.
bool is(Formula formula, Kind kind) { return !formula.is_null() && formula.kind() == kind; }

bool is_implication(Formula formula, Formula antecedent, Formula consequent) {
  return is(formula, Kind::implication) && formula.left() == antecedent &&
         formula.right() == consequent;
}

// Truth, negation and equivalence are refused: they must have been unfolded before a proof is
// written. The test looks at the outermost connective.
bool in_calculus(Formula formula) {
  return is(formula, Kind::atom) || is(formula, Kind::bottom) || is(formula, Kind::conjunction) ||
         is(formula, Kind::disjunction) || is(formula, Kind::implication);
}

// A formula the rule adds, recognised by its shape.
using Added = std::function<bool(Formula)>;

// The formula is captured by value, so the returned test does not depend on the caller's variable.
Added exactly(Formula wanted) {
  return [wanted](Formula formula) { return formula == wanted; };
}

// Whether `premise` is `kept` plus exactly one formula of each shape in `added` (which may
// already be among `kept`).
bool extends(const Hypotheses& premise, const Hypotheses& kept, const std::vector<Added>& added) {
  // Nothing kept may be missing from the premise; otherwise a rule could silently drop a
  // hypothesis, which is the business of weakening.
  for (Formula formula : kept) {
    if (!has(premise, formula)) return false;
  }
  // Every further formula must match one of the added shapes, so a premise cannot bring in an
  // assumption the rule does not give it.
  for (Formula formula : premise) {
    if (has(kept, formula)) continue;
    if (std::none_of(added.begin(), added.end(),
                     [&](const Added& shape) { return shape(formula); })) {
      return false;
    }
  }
  // The search covers the whole premise, kept formulas included. With A kept and A added, the
  // premise {A} passes, as hypotheses form a set.
  return std::all_of(added.begin(), added.end(), [&](const Added& shape) {
    return std::any_of(premise.begin(), premise.end(), shape);
  });
}

// Judges one step given that the earlier ones are judged separately: it compares the conclusions
// of the premises with what the rule demands and does not look into their own derivations.
class StepChecker {
 public:
  StepChecker(const std::vector<Step>& steps, std::size_t index)
      : steps_(steps), step_(steps[index]), index_(index) {}

  // Why the step is wrong, or an empty string.
  std::string check() const {
    const Hypotheses& context = step_.conclusion.hypotheses;
    const Formula goal = step_.conclusion.goal;
    if (!in_calculus(goal)) return "the goal is not a formula of the calculus";
    for (std::size_t i = 0; i < context.size(); ++i) {
      if (!in_calculus(context[i])) return "a hypothesis is not a formula of the calculus";
      // Ids must rise strictly, which rules out duplicates as well as disorder: 3, 7, 7 fails at
      // the second 7.
      if (i > 0 && context[i - 1].id() >= context[i].id()) return "hypotheses not a sorted set";
    }
    for (std::size_t premise = 0; premise < premise_count(step_.rule); ++premise) {
      // Keeps the proof free of cycles and the index in range. It has to run before the rules,
      // since they read the premises' conclusions without another check.
      if (step_.premises[premise] >= index_) return "a premise is not an earlier step";
    }
    switch (step_.rule) {
      case Rule::axiom:
        // Restricted to atoms; a compound goal found among the hypotheses is closed by the
        // hypothesis rule instead.
        if (!is(goal, Kind::atom) || !has(context, goal)) return "axiom: goal is no atom held";
        return {};
      case Rule::falsity_left:
        if (std::none_of(context.begin(), context.end(),
                         [](Formula f) { return is(f, Kind::bottom); })) {
          return "falsity_left: _|_ is not a hypothesis";
        }
        return {};
      case Rule::conjunction_right:
        if (!is(goal, Kind::conjunction)) return "conjunction_right: goal is no A & B";
        // Each call returns an empty string when its premise fits, so the joined text is empty
        // exactly when both do; otherwise it holds one or both complaints.
        return premise(0, context, {}, goal.left()) + premise(1, context, {}, goal.right());
      case Rule::disjunction_right_first:
        if (!is(goal, Kind::disjunction)) return "disjunction_right: goal is no A | B";
        return premise(0, context, {}, goal.left());
      case Rule::disjunction_right_second:
        if (!is(goal, Kind::disjunction)) return "disjunction_right: goal is no A | B";
        return premise(0, context, {}, goal.right());
      case Rule::implication_right:
        if (!is(goal, Kind::implication)) return "implication_right: goal is no A -> B";
        // To prove A -> B the premise proves B with A added to the whole context.
        return premise(0, context, {exactly(goal.left())}, goal.right());
      case Rule::hypothesis:
        if (!has(context, goal)) return "hypothesis: the goal is no hypothesis";
        return {};
      case Rule::weakening: {
        // Read from conclusion to premise, weakening drops hypotheses: the premise may have fewer,
        // but none that the conclusion lacks, and the goal stays the same.
        const Sequent& fewer = steps_[step_.premises[0]].conclusion;
        if (fewer.goal != goal) return "weakening: premise 1 has another goal";
        for (Formula formula : fewer.hypotheses) {
          if (!has(context, formula)) return "weakening: premise 1 has a hypothesis not held";
        }
        return {};
      }
      case Rule::cut: {
        // Here the principal is the lemma and need not be a hypothesis, so cut must be dealt with
        // before the test below that requires one. A null lemma is refused by the same call.
        const Formula lemma = step_.principal;
        if (!in_calculus(lemma)) return "cut: the cut formula is not a formula of the calculus";
        return premise(0, context, {}, lemma) + premise(1, context, {exactly(lemma)}, goal);
      }
      default:
        break;
    }
    // The left rules: the principal formula is a hypothesis of the rule's shape; Γ' is the rest.
    const Formula principal = step_.principal;
    // The left rules below rely on this: the principal exists and is held, so its operands may be
    // taken and it can be removed from the context.
    if (principal.is_null() || !has(context, principal)) return "the principal is no hypothesis";
    Hypotheses rest;
    // The premises start from the context without the principal, so a rule has to state what
    // replaces it. As the context is a set, exactly one formula goes.
    for (Formula formula : context) {
      if (formula != principal) rest.push_back(formula);
    }
    const Formula a = principal.left();
    const Formula b = principal.right();
    switch (step_.rule) {
      case Rule::conjunction_left:
        if (!is(principal, Kind::conjunction)) return "conjunction_left: principal is no A & B";
        return premise(0, rest, {exactly(a), exactly(b)}, goal);
      case Rule::disjunction_left:
        if (!is(principal, Kind::disjunction)) return "disjunction_left: principal is no A | B";
        return premise(0, rest, {exactly(a)}, goal) + premise(1, rest, {exactly(b)}, goal);
      default:
        break;
    }
    if (!is(principal, Kind::implication)) return "the principal is no implication";
    switch (step_.rule) {
      case Rule::atom_implication_left:
        // The antecedent is looked up in the full context, though it can only be found among the
        // rest, as a formula is not its own operand. It stays available in the premise.
        if (!is(a, Kind::atom) || !has(context, a)) {
          return "atom_implication_left: the antecedent is no atom held";
        }
        return premise(0, rest, {exactly(b)}, goal);
      case Rule::modus_ponens:
        // The same premise as for the atomic case, but the antecedent held may be any formula.
        if (!has(context, a)) return "modus_ponens: the antecedent is not held";
        return premise(0, rest, {exactly(b)}, goal);
      case Rule::conjunction_implication_left:
        if (!is(a, Kind::conjunction)) return "conjunction_implication_left: no (C & D) -> B";
        // Replaces (C & D) -> B by C -> (D -> B). That formula may appear nowhere in the
        // conclusion, so it is tested by its parts rather than compared with a formula built for
        // the purpose.
        return premise(0, rest, {[c = a.left(), d = a.right(), b](Formula f) {
                         return is(f, Kind::implication) && f.left() == c &&
                                is_implication(f.right(), d, b);
                       }},
                       goal);
      case Rule::disjunction_implication_left:
        if (!is(a, Kind::disjunction)) return "disjunction_implication_left: no (C | D) -> B";
        // Replaces (C | D) -> B by the two implications C -> B and D -> B. If C and D are the same
        // formula, one hypothesis satisfies both shapes.
        return premise(0, rest,
                       {[c = a.left(), b](Formula f) { return is_implication(f, c, b); },
                        [d = a.right(), b](Formula f) { return is_implication(f, d, b); }},
                       goal);
      case Rule::implication_implication_left:
        if (!is(a, Kind::implication)) return "implication_implication_left: no (C -> D) -> B";
        // For (C -> D) -> B, the first premise proves C -> D itself with D -> B in place of the
        // principal; the second goes on to the original goal with B.
        return premise(0, rest, {[d = a.right(), b](Formula f) { return is_implication(f, d, b); }},
                       a) +
               premise(1, rest, {exactly(b)}, goal);
      default:
        return "unknown rule";
    }
  }

 private:
  // Why premise `which` is not `kept` plus `added` ⇒ `goal`, or an empty string.
  std::string premise(std::size_t which, const Hypotheses& kept, const std::vector<Added>& added,
                      Formula goal) const {
    // The rule's complaint counts premises from 1, while the stored indices count from 0.
    const Sequent& actual = steps_[step_.premises[which]].conclusion;
    if (actual.goal != goal || !extends(actual.hypotheses, kept, added)) {
      return std::string(rule_name(step_.rule)) + ": premise " + std::to_string(which + 1) +
             " is not the rule's";
    }
    return {};
  }

  const std::vector<Step>& steps_;
  const Step& step_;
  std::size_t index_;
};

// Whether `core` is `written` with its notations unfolded.
class Unfolding {
 public:
  // Walks the written formula and asks whether the core formula has the shape its notation unfolds
  // to, without building the unfolded form. Atoms and falsity are compared directly, so both
  // formulas must come from the same store.
  bool same(Formula core, Formula written) {
    if (core.is_null() || written.is_null()) return false;
    const std::pair<std::uint32_t, std::uint32_t> key{core.id(), written.id()};
    // An equivalence compares each of its operands twice, so nested equivalences would double the
    // work at every level; remembering the pairs that matched avoids this. The pair is ordered,
    // core first.
    if (known_.contains(key)) return true;
    bool result = false;
    switch (written.kind()) {
      case Kind::atom:
      case Kind::bottom:
        result = core == written;
        break;
      case Kind::top:
        result = is(core, Kind::implication) && is(core.left(), Kind::bottom) &&
                 is(core.right(), Kind::bottom);
        break;
      case Kind::negation:
        result = is(core, Kind::implication) && is(core.right(), Kind::bottom) &&
                 same(core.left(), written.left());
        break;
      case Kind::equivalence:
        // A <-> B must appear as (A -> B) & (B -> A) in that order: the first implication is
        // matched against A and B, the second against B and A.
        result = is(core, Kind::conjunction) && is(core.left(), Kind::implication) &&
                 is(core.right(), Kind::implication) && same(core.left().left(), written.left()) &&
                 same(core.left().right(), written.right()) &&
                 same(core.right().left(), written.right()) &&
                 same(core.right().right(), written.left());
        break;
      default:
        result = core.kind() == written.kind() && same(core.left(), written.left()) &&
                 same(core.right(), written.right());
        break;
    }
    if (result) known_.insert(key);
    return result;
  }

 private:
  std::set<std::pair<std::uint32_t, std::uint32_t>> known_;
};

bool concludes(const Sequent& root, const Sequent& claim) {
  Unfolding unfolding;
  if (!unfolding.same(root.goal, claim.goal)) return false;
  // Each claimed hypothesis must occur in the root. Several may share one: ~A and A -> _|_ are
  // both matched by the single core hypothesis A -> _|_.
  for (Formula written : claim.hypotheses) {
    if (std::none_of(root.hypotheses.begin(), root.hypotheses.end(),
                     [&](Formula core) { return unfolding.same(core, written); })) {
      return false;
    }
  }
  // The other direction stops the root from resting on a hypothesis the claim does not mention,
  // which would prove a weaker statement.
  return std::all_of(root.hypotheses.begin(), root.hypotheses.end(), [&](Formula core) {
    return std::any_of(claim.hypotheses.begin(), claim.hypotheses.end(),
                       [&](Formula written) { return unfolding.same(core, written); });
  });
}

}  // namespace

// Accepts when every step follows its rule and the last step concludes the claim. Steps are
// checked in order, so the reported index is that of the first faulty one; on success it is 0 and
// has no meaning.
ProofVerdict check_proof(const Proof& proof, const Sequent& claim) {
  // Must come first: with no steps, the subtraction below would wrap and there would be no root to
  // read.
  if (proof.steps().empty()) return {false, 0, "the proof has no steps"};
  const std::size_t root = proof.steps().size() - 1;
  for (std::size_t index = 0; index < proof.steps().size(); ++index) {
    std::string reason = StepChecker(proof.steps(), index).check();
    if (!reason.empty()) return {false, index, std::move(reason)};
  }
  // Correct steps alone show that the root sequent is derivable; this ties that sequent to the one
  // that was asked about, notations and all.
  if (!concludes(proof.root().conclusion, claim)) {
    return {false, root, "the root does not conclude the claimed sequent"};
  }
  return {true, 0, {}};
}

}  // namespace kestrane::prover
