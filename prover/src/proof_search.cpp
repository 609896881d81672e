// The oracle-steered G4ip search: invertible rules first, the oracle at the choices, one step per
// distinct sequent.
#include <kestrane/prover/proof_search.hpp>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kestrane::prover {

namespace {

bool has(const Sequent& sequent, Formula formula) {
  return std::binary_search(sequent.hypotheses.begin(), sequent.hypotheses.end(), formula,
                            [](Formula a, Formula b) { return a.id() < b.id(); });
}

class Search {
 public:
  Search(FormulaStore& store, const ProvabilityOracle& oracle,
         const ProvabilityOracle& lemma_oracle, const SearchLimits& limits,
         SearchStatistics& statistics)
      : store_(store),
        oracle_(oracle),
        lemma_oracle_(lemma_oracle),
        limits_(limits),
        statistics_(statistics) {}

  std::size_t prove(const Sequent& sequent) {
    // One table entry per sequent, made when its proof starts (under way) and given the step's
    // index when it ends: one lookup a step.
    const auto [entry, fresh] = proved_.try_emplace(sequent, kUnderWay);
    if (!fresh) {
      if (entry->second == kUnderWay) throw UnprovableSequent();  // it would lean on itself
      ++statistics_.reused_steps;
      return entry->second;
    }
    std::size_t& slot = entry->second;  // references into the table survive its rehashing
    if (limits_.stop.stop_requested()) throw SearchStopped();
    if (limits_.deadline != std::chrono::steady_clock::time_point::max() &&
        std::chrono::steady_clock::now() >= limits_.deadline) {
      throw SearchStopped();
    }
    Step step = choose(sequent);
    const std::size_t count = premise_count(step.rule);
    std::array<Sequent, 2> premises = std::move(pending_);
    for (std::size_t premise = 0; premise < count; ++premise) {
      step.premises[premise] = prove(premises[premise]);
    }
    if (steps_.size() >= limits_.max_steps) throw ProofTooLarge();
    const std::size_t index = steps_.size();
    step.conclusion = sequent;
    steps_.push_back(std::move(step));
    slot = index;
    return index;
  }

  std::vector<Step> take_steps() { return std::move(steps_); }

 private:
  // The rule for the sequent, its premises left in pending_.
  Step choose(const Sequent& sequent) {
    const std::vector<Formula>& context = sequent.hypotheses;
    const Formula goal = sequent.goal;
    if (auto plan = planned_.find(sequent); plan != planned_.end()) {
      const Planned& step = plan->second;
      return conclude(step.rule, step.principal, {step.premises[0], step.premises[1]});
    }
    if (has(sequent, store_.bottom())) return conclude(Rule::falsity_left, store_.bottom());
    if (goal.kind() == Kind::atom && has(sequent, goal)) return conclude(Rule::axiom, goal);
    if (has(sequent, goal)) return conclude(Rule::hypothesis, goal);

    // A lemma: the goal follows from one hypothesis alone. Proved once from that hypothesis, it
    // serves every context that holds it (weakening), where a search in the context would take
    // the hypothesis apart again each time.
    if (compound(goal) && context.size() > 1) {
      for (Formula hypothesis : context) {
        if (!compound(hypothesis)) continue;
        if (lemma(hypothesis, goal)) {
          return conclude(Rule::weakening, Formula(), {Sequent{{hypothesis}, goal}});
        }
      }
    }

    // Invertible rules of one premise that take nothing apart but a conjunction or an
    // implication whose antecedent is held.
    for (Formula hypothesis : context) {
      if (hypothesis.kind() == Kind::conjunction) {
        return conclude(Rule::conjunction_left, hypothesis,
                        {replace(sequent, hypothesis, {hypothesis.left(), hypothesis.right()})});
      }
      if (hypothesis.kind() == Kind::implication && has(sequent, hypothesis.left())) {
        return conclude(hypothesis.left().kind() == Kind::atom ? Rule::atom_implication_left
                                                               : Rule::modus_ponens,
                        hypothesis, {replace(sequent, hypothesis, {hypothesis.right()})});
      }
    }
    // Invertible rules on the goal.
    const Formula goal_left = goal.left();
    const Formula goal_right = goal.right();
    switch (goal.kind()) {
      case Kind::implication: {
        std::vector<Formula> extended = context;
        extended.push_back(goal_left);
        return conclude(Rule::implication_right, Formula(),
                        {canonical_sequent(Sequent{std::move(extended), goal_right})});
      }
      case Kind::conjunction:
        return conclude(Rule::conjunction_right, Formula(),
                        {Sequent{context, goal_left}, Sequent{context, goal_right}});
      default:
        break;
    }
    // The rest of G4ip's invertible rules on hypotheses.
    for (Formula hypothesis : context) {
      if (hypothesis.kind() != Kind::implication) continue;
      const Formula a = hypothesis.left();
      const Formula b = hypothesis.right();
      switch (a.kind()) {
        case Kind::conjunction: {
          const Formula curried = store_.implication(a.left(), store_.implication(a.right(), b));
          return conclude(Rule::conjunction_implication_left, hypothesis,
                          {replace(sequent, hypothesis, {curried})});
        }
        case Kind::disjunction: {
          const Formula first = store_.implication(a.left(), b);
          const Formula second = store_.implication(a.right(), b);
          return conclude(Rule::disjunction_implication_left, hypothesis,
                          {replace(sequent, hypothesis, {first, second})});
        }
        default:
          break;
      }
    }
    if (std::optional<Step> step = forget_an_atom(sequent)) return *step;
    for (Formula hypothesis : context) {
      if (hypothesis.kind() == Kind::disjunction) {
        return conclude(Rule::disjunction_left, hypothesis,
                        {replace(sequent, hypothesis, {hypothesis.left()}),
                         replace(sequent, hypothesis, {hypothesis.right()})});
      }
    }

    // The choices: a side of a disjunctive goal, or a (C -> D) -> B hypothesis. A choice's first
    // premise is built only when it is asked about: there may be many choices, each premise as
    // large as the context. The last choice left needs no question: the sequent is provable, and
    // no other rule applies.
    std::vector<Formula> principals;
    for (Formula hypothesis : context) {
      if (hypothesis.kind() == Kind::implication && hypothesis.left().kind() == Kind::implication) {
        principals.push_back(hypothesis);
      }
    }
    std::size_t open = principals.size() + (goal.kind() == Kind::disjunction ? 2 : 0);
    const auto take = [&](const Sequent& premise) { return --open == 0 || provable(premise); };
    if (goal.kind() == Kind::disjunction) {
      // A side that holds on its face (its atoms held) needs no question.
      if (evident(sequent, goal_left)) {
        return conclude(Rule::disjunction_right_first, Formula(), {Sequent{context, goal_left}});
      }
      if (evident(sequent, goal_right)) {
        return conclude(Rule::disjunction_right_second, Formula(), {Sequent{context, goal_right}});
      }
      Sequent first{context, goal_left};
      if (take(first))
        return conclude(Rule::disjunction_right_first, Formula(), {std::move(first)});
      Sequent second{context, goal_right};
      if (take(second)) {
        return conclude(Rule::disjunction_right_second, Formula(), {std::move(second)});
      }
    }
    // A (C -> D) -> B whose C -> D holds on its face (D is C, or holds on its face) needs no
    // question; the first such is taken.
    const auto on_its_face = [&](Formula principal) {
      const Formula a = principal.left();
      return a.left() == a.right() || evident(sequent, a.right());
    };
    if (auto found = std::find_if(principals.begin(), principals.end(), on_its_face);
        found != principals.end()) {
      std::rotate(principals.begin(), found, found + 1);
      open = 1;
    }
    for (Formula principal : principals) {
      const Formula a = principal.left();
      const Formula b = principal.right();
      Sequent first = replace(sequent, principal, {store_.implication(a.right(), b)});
      first.goal = a;
      if (take(first)) {
        return conclude(Rule::implication_implication_left, principal,
                        {std::move(first), replace(sequent, principal, {b})});
      }
    }
    throw UnprovableSequent();
  }

  Step conclude(Rule rule, Formula principal, std::initializer_list<Sequent> premises = {}) {
    Step step;
    step.rule = rule;
    step.principal = principal;
    std::size_t slot = 0;
    for (const Sequent& premise : premises) pending_[slot++] = premise;
    return step;
  }

  Sequent replace(const Sequent& sequent, Formula removed,
                  std::initializer_list<Formula> added) const {
    std::vector<Formula> hypotheses;
    hypotheses.reserve(sequent.hypotheses.size() + added.size());
    for (Formula formula : sequent.hypotheses) {
      if (formula != removed) hypotheses.push_back(formula);
    }
    hypotheses.insert(hypotheses.end(), added);
    return canonical_sequent(Sequent{std::move(hypotheses), sequent.goal});
  }

  // Forgetting an atom (the pigeon-hole formulas' lemmas). In Γ, a ⇒ G, where G is a
  // disjunction of atoms, ∧ and ∨, and a occurs in Γ only inside copies of G, a's one use is to
  // make the disjuncts a ∧ C (or C ∧ a) of G true; so a may give way to the implications C → G,
  // each a cut whose lemma a ⇒ C → G is proved once, and the sequent is weakened to
  // Δ = Γ, {C → G} ⇒ G without a. Δ is provable whenever Γ, a ⇒ G is: in a Kripke model of Δ,
  // make a true everywhere; Γ still holds (a occurs in it only positively), so G does at the
  // root, by a disjunct without a (which holds before the change) or by some a ∧ C, whose C
  // holds before the change too and gives G by C → G. Implications y → G (y an atom) that no
  // other hypothesis mentions outside copies of G are dropped as well: setting y true only where
  // G holds leaves G and the rest as they were and makes y → G hold, so they are never needed.
  // The sequent Δ no longer says which hypothesis gave a, so sequents reached in many ways
  // become one: for the pigeon-hole formulas, which holes are taken, not by which pigeons.
  std::optional<Step> forget_an_atom(const Sequent& sequent) {
    const Formula goal = sequent.goal;
    const std::vector<Formula>& context = sequent.hypotheses;
    if (goal.kind() != Kind::disjunction || !positive(goal)) return std::nullopt;
    if (std::none_of(context.begin(), context.end(),
                     [](Formula f) { return f.kind() == Kind::disjunction; })) {
      return std::nullopt;
    }
    std::unordered_map<std::uint32_t, int> mentions;
    for (Formula hypothesis : context) {
      for (std::uint32_t atom : outside(hypothesis, goal)) ++mentions[atom];
    }
    for (Formula forgotten : context) {
      if (forgotten.kind() != Kind::atom || mentions[forgotten.id()] != 1) continue;
      std::vector<Formula> partners;
      bool fits = true;
      for (Formula disjunct : disjuncts(goal)) {
        if (!mentions_atom(disjunct, forgotten, goal)) continue;
        const bool conjunction = disjunct.kind() == Kind::conjunction;
        if (conjunction && disjunct.left() == forgotten &&
            !mentions_atom(disjunct.right(), forgotten, goal)) {
          partners.push_back(disjunct.right());
        } else if (conjunction && disjunct.right() == forgotten &&
                   !mentions_atom(disjunct.left(), forgotten, goal)) {
          partners.push_back(disjunct.left());
        } else {
          fits = false;
          break;
        }
      }
      if (!fits || partners.empty()) continue;
      std::vector<Formula> kept;
      for (Formula hypothesis : context) {
        if (hypothesis != forgotten) kept.push_back(hypothesis);
      }
      for (Formula partner : partners) kept.push_back(store_.implication(partner, goal));
      Sequent target = canonical_sequent(Sequent{std::move(kept), goal});
      std::unordered_map<std::uint32_t, int> left;
      for (Formula hypothesis : target.hypotheses) {
        for (std::uint32_t atom : outside(hypothesis, goal)) ++left[atom];
      }
      std::erase_if(target.hypotheses, [&](Formula f) {
        return f.kind() == Kind::implication && f.right() == goal &&
               f.left().kind() == Kind::atom && left[f.left().id()] == 1;
      });
      if (SequentEqual()(target, sequent) || under_way(target)) continue;
      // The cuts, one implication at a time, then the weakening to Δ.
      Sequent current = sequent;
      for (Formula added : target.hypotheses) {
        if (has(sequent, added)) continue;
        Sequent with = current;
        with.hypotheses.push_back(added);
        with = canonical_sequent(with);
        Sequent lemma{current.hypotheses, added};
        planned_.insert_or_assign(
            lemma, Planned{Rule::weakening, Formula(), {Sequent{{forgotten}, added}, Sequent{}}});
        planned_.insert_or_assign(current, Planned{Rule::cut, added, {lemma, with}});
        current = std::move(with);
      }
      if (!SequentEqual()(current, target)) {
        planned_.insert_or_assign(current,
                                  Planned{Rule::weakening, Formula(), {target, Sequent{}}});
      }
      const Planned& first = planned_.at(sequent);
      return conclude(first.rule, first.principal, {first.premises[0], first.premises[1]});
    }
    return std::nullopt;
  }

  // Whether a formula is built from atoms, ∧ and ∨ alone.
  bool positive(Formula formula) {
    if (auto known = positive_.find(formula.id()); known != positive_.end()) return known->second;
    bool result = formula.kind() == Kind::atom;
    if (formula.kind() == Kind::conjunction || formula.kind() == Kind::disjunction) {
      result = positive(formula.left()) && positive(formula.right());
    }
    positive_.emplace(formula.id(), result);
    return result;
  }

  // The atoms of `formula` outside its copies of `goal`, sorted by id.
  const std::vector<std::uint32_t>& outside(Formula formula, Formula goal) {
    const std::uint64_t key = (std::uint64_t{formula.id()} << 32) | goal.id();
    if (auto known = outside_.find(key); known != outside_.end()) return known->second;
    std::vector<std::uint32_t> atoms;
    if (formula == goal) {
    } else if (formula.kind() == Kind::atom) {
      atoms.push_back(formula.id());
    } else if (formula.arity() > 0) {
      atoms = outside(formula.left(), goal);
      if (formula.arity() == 2) {
        const std::vector<std::uint32_t>& right = outside(formula.right(), goal);
        std::vector<std::uint32_t> both;
        std::set_union(atoms.begin(), atoms.end(), right.begin(), right.end(),
                       std::back_inserter(both));
        atoms = std::move(both);
      }
    }
    return outside_.emplace(key, std::move(atoms)).first->second;
  }

  bool mentions_atom(Formula formula, Formula atom, Formula goal) {
    const std::vector<std::uint32_t>& atoms = outside(formula, goal);
    return std::binary_search(atoms.begin(), atoms.end(), atom.id());
  }

  // The disjuncts of a disjunction, its nesting flattened.
  const std::vector<Formula>& disjuncts(Formula formula) {
    if (auto known = disjuncts_.find(formula.id()); known != disjuncts_.end()) {
      return known->second;
    }
    std::vector<Formula> parts;
    std::vector<Formula> pending{formula};
    while (!pending.empty()) {
      const Formula current = pending.back();
      pending.pop_back();
      if (current.kind() == Kind::disjunction) {
        pending.push_back(current.right());
        pending.push_back(current.left());
      } else {
        parts.push_back(current);
      }
    }
    return disjuncts_.emplace(formula.id(), std::move(parts)).first->second;
  }

  // Whether a formula holds on its face in the sequent: a hypothesis, or built by ∧ and ∨ from
  // hypotheses.
  bool evident(const Sequent& sequent, Formula formula) {
    // Asked down each chain of disjunction_right steps, whose sequents share their hypotheses:
    // the answers are kept while the hypotheses stay the same.
    if (evident_context_ != sequent.hypotheses) {
      evident_context_ = sequent.hypotheses;
      evident_known_.clear();
    }
    return evident_here(sequent, formula);
  }

  bool evident_here(const Sequent& sequent, Formula formula) {
    if (auto known = evident_known_.find(formula.id()); known != evident_known_.end()) {
      return known->second;
    }
    bool result = has(sequent, formula);
    if (!result && formula.kind() == Kind::conjunction) {
      result = evident_here(sequent, formula.left()) && evident_here(sequent, formula.right());
    } else if (!result && formula.kind() == Kind::disjunction) {
      result = evident_here(sequent, formula.left()) || evident_here(sequent, formula.right());
    }
    evident_known_.emplace(formula.id(), result);
    return result;
  }

  static bool compound(Formula formula) {
    return formula.kind() != Kind::atom && formula.kind() != Kind::bottom;
  }

  // Whether `goal` follows from `hypothesis` alone, as a lemma that may be used here: provable,
  // and not a sequent whose proof is under way (which would lean on itself). Asked for many
  // pairs at every sequent, so the answers are kept by the pair.
  bool lemma(Formula hypothesis, Formula goal) {
    const std::uint64_t key = (std::uint64_t{hypothesis.id()} << 32) | goal.id();
    auto known = lemmas_.find(key);
    if (known == lemmas_.end()) {
      known = lemmas_.emplace(key, provable(Sequent{{hypothesis}, goal}, lemma_oracle_)).first;
    }
    return known->second && !under_way(Sequent{{hypothesis}, goal});
  }

  // Whether the sequent's proof has started and not ended (a lemma it would lean on itself).
  bool under_way(const Sequent& sequent) const {
    const auto found = proved_.find(sequent);
    return found != proved_.end() && found->second == kUnderWay;
  }

  bool provable(const Sequent& sequent) { return provable(sequent, oracle_); }

  bool provable(const Sequent& sequent, const ProvabilityOracle& oracle) {
    if (auto found = proved_.find(sequent); found != proved_.end() && found->second != kUnderWay) {
      return true;
    }
    if (auto known = answers_.find(sequent); known != answers_.end()) return known->second;
    ++statistics_.oracle_calls;
    const bool answer = oracle(sequent);
    answers_.emplace(sequent, answer);
    return answer;
  }

  FormulaStore& store_;
  const ProvabilityOracle& oracle_;
  const ProvabilityOracle& lemma_oracle_;
  const SearchLimits& limits_;
  SearchStatistics& statistics_;
  std::vector<Step> steps_;
  static constexpr std::size_t kUnderWay = SIZE_MAX;
  std::unordered_map<Sequent, std::size_t, SequentHash, SequentEqual> proved_;
  std::unordered_map<Sequent, bool, SequentHash, SequentEqual> answers_;
  std::unordered_map<std::uint64_t, bool> lemmas_;
  // Steps decided ahead (a cut's chain), by their conclusion.
  struct Planned {
    Rule rule;
    Formula principal;
    std::array<Sequent, 2> premises;
  };
  std::unordered_map<Sequent, Planned, SequentHash, SequentEqual> planned_;
  std::unordered_map<std::uint32_t, bool> positive_;
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> outside_;
  std::unordered_map<std::uint32_t, std::vector<Formula>> disjuncts_;
  std::vector<Formula> evident_context_;
  std::unordered_map<std::uint32_t, bool> evident_known_;
  std::array<Sequent, 2> pending_;
};

Proof search(FormulaStore& store, const Sequent& sequent, const ProvabilityOracle& oracle,
             const ProvabilityOracle& lemma_oracle, const SearchLimits& limits,
             SearchStatistics* statistics) {
  SearchStatistics ignored;
  Search search(store, oracle, lemma_oracle, limits, statistics ? *statistics : ignored);
  search.prove(core_sequent(store, sequent));
  return Proof(search.take_steps());
}

// The prover as an oracle, bounded by the search's limits.
ProvabilityOracle asking(Prover& prover, const SearchLimits& limits) {
  return [&prover, oracle_limits = Limits{limits.stop, limits.deadline}](const Sequent& question) {
    const std::optional<bool> answer = prover.provable(question, oracle_limits);
    if (!answer) throw SearchStopped();
    return *answer;
  };
}

}  // namespace

Proof find_proof(FormulaStore& store, const Sequent& sequent, const ProvabilityOracle& oracle,
                 const SearchLimits& limits, SearchStatistics* statistics) {
  return search(store, sequent, oracle, oracle, limits, statistics);
}

Proof find_proof(FormulaStore& store, Prover& prover, const Sequent& sequent,
                 const SearchLimits& limits, SearchStatistics* statistics) {
  // The lemmas' questions (one hypothesis each, many of them) go to a prover of their own: the
  // clauses the search's large questions leave in `prover` only slow them down.
  Prover lemma_prover(store);
  return search(store, sequent, asking(prover, limits), asking(lemma_prover, limits), limits,
                statistics);
}

Proof find_proof(FormulaStore& store, const Sequent& sequent, const SearchLimits& limits,
                 SearchStatistics* statistics) {
  Prover prover(store);
  return find_proof(store, prover, sequent, limits, statistics);
}

}  // namespace kestrane::prover
