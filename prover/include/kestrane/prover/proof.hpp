// Proofs of intuitionistic propositional logic: derivations in G4ip with lemmas (cut), kept as a
// DAG whose shared subproofs are stored once.
//
// The calculus is G4ip (Dyckhoff's contraction-free sequent calculus LJT, 1992; Hudelmaier found
// it independently), over formulas built from atoms, ⊥, ∧, ∨ and →. The notations of the input
// are unfolded before a proof starts (core_formula): ¬A is A → ⊥, A ↔ B is (A → B) ∧ (B → A),
// ⊤ is ⊥ → ⊥. A sequent Γ ⇒ G has a set of hypotheses Γ (contraction is admissible in G4ip, so a
// set loses nothing) and one goal G. The rules, read from the conclusion (Γ' is Γ without the
// rule's principal hypothesis, p an atom):
//
//   axiom                         Γ ⇒ p, with p in Γ
//   falsity_left                  Γ ⇒ G, with ⊥ in Γ
//   conjunction_right             Γ ⇒ A ∧ B                from  Γ ⇒ A  and  Γ ⇒ B
//   conjunction_left              Γ ⇒ G, A ∧ B in Γ        from  Γ', A, B ⇒ G
//   disjunction_right_first       Γ ⇒ A ∨ B                from  Γ ⇒ A
//   disjunction_right_second      Γ ⇒ A ∨ B                from  Γ ⇒ B
//   disjunction_left              Γ ⇒ G, A ∨ B in Γ        from  Γ', A ⇒ G  and  Γ', B ⇒ G
//   implication_right             Γ ⇒ A → B                from  Γ, A ⇒ B
//   atom_implication_left         Γ ⇒ G, p → B and p in Γ  from  Γ', B ⇒ G
//   conjunction_implication_left  Γ ⇒ G, (C ∧ D) → B in Γ  from  Γ', C → (D → B) ⇒ G
//   disjunction_implication_left  Γ ⇒ G, (C ∨ D) → B in Γ  from  Γ', C → B, D → B ⇒ G
//   implication_implication_left  Γ ⇒ G, (C → D) → B in Γ  from  Γ', D → B ⇒ C → D  and  Γ', B ⇒ G
//
// Every premise is smaller than its conclusion in a well-founded order, so backward search ends
// without loop checks. All rules are invertible except the two disjunction_right rules and the
// first premise of implication_implication_left.
//
// Cut-free proofs of some theorems are exponentially large however they share subproofs, so the
// calculus also has four rules that G4ip admits (each is sound in intuitionistic logic; none is
// needed for completeness):
//
//   hypothesis                    Γ ⇒ A, with A in Γ (any formula, not only an atom)
//   modus_ponens                  Γ ⇒ G, A → B and A in Γ  from  Γ', B ⇒ G   (any A)
//   weakening                     Γ ⇒ G                    from  Δ ⇒ G, with Δ a subset of Γ
//   cut                           Γ ⇒ G                    from  Γ ⇒ A  and  Γ, A ⇒ G
//
// A cut's formula A is the step's principal; it is the lemma: proved once (its first premise) and
// then used as a hypothesis. Weakening lets a lemma proved from few hypotheses (Δ ⇒ A) serve in
// every larger context, so that one subproof stands for many.
//
// A Proof is a list of steps, each a sequent with the rule that concludes it, its principal
// hypothesis (for a left rule) and the indices of its premises' steps, which come earlier in the
// list; the last step is the root. A step used by several others is stored once, so a proof's
// size is its number of distinct sequents, not the size of the tree it unfolds to.
//
// Ownership and threads: a Proof owns its steps; their formulas live in the FormulaStore the
// search built them in, which must outlive the proof. A const Proof may be read from any number
// of threads while nobody builds formulas in its store.
#pragma once

#include <kestrane/prover/formula.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kestrane::prover {

// The formula in the calculus's connectives (atoms, ⊥, ∧, ∨, →): ¬, ↔ and ⊤ unfolded as above.
Formula core_formula(FormulaStore& store, Formula formula);

// The sequent in the calculus's form: every formula unfolded, the hypotheses sorted by id without
// repeats. Two sequents in this form are the same sequent exactly when their members are equal.
Sequent core_sequent(FormulaStore& store, const Sequent& sequent);

// Sorted by id, without repeats (the formulas as they are).
Sequent canonical_sequent(const Sequent& sequent);

// Equality and hashing of sequents in canonical form (a key for tables of sequents).
struct SequentEqual {
  bool operator()(const Sequent& a, const Sequent& b) const noexcept;
};
struct SequentHash {
  std::size_t operator()(const Sequent& sequent) const noexcept;
};

// The rules of G4ip, as listed at the top of this file.
enum class Rule : std::uint8_t {
  axiom,
  falsity_left,
  conjunction_right,
  conjunction_left,
  disjunction_right_first,
  disjunction_right_second,
  disjunction_left,
  implication_right,
  atom_implication_left,
  conjunction_implication_left,
  disjunction_implication_left,
  implication_implication_left,
  hypothesis,
  modus_ponens,
  weakening,
  cut,
};

// The rule's name as this file writes it ("implication_implication_left").
std::string_view rule_name(Rule rule) noexcept;

// How many premises the rule has (0, 1 or 2).
std::size_t premise_count(Rule rule) noexcept;

// One step of a derivation: its conclusion, the rule, the principal hypothesis of a left rule
// (the atom itself for axiom, ⊥ for falsity_left, the goal for hypothesis, the cut formula for
// cut, null for a right rule and weakening) and the premises, as indices of earlier steps (the
// first premise_count(rule) are meaningful).
struct Step {
  Sequent conclusion;
  Rule rule = Rule::axiom;
  Formula principal;
  std::array<std::size_t, 2> premises{};
};

// A derivation in G4ip with lemmas and shared subproofs. Nothing in a Proof is trusted: the checker
// (proof_checker.hpp) decides whether it derives what it claims.
class Proof {
 public:
  Proof() = default;
  explicit Proof(std::vector<Step> steps) : steps_(std::move(steps)) {}

  const std::vector<Step>& steps() const noexcept { return steps_; }
  // Mutable access, for tools that transform proofs (and tests that tamper with them).
  std::vector<Step>& steps() noexcept { return steps_; }
  // The root: the last step. The proof must not be empty.
  const Step& root() const { return steps_.back(); }

  // The number of distinct steps (the DAG's size).
  std::size_t size() const noexcept { return steps_.size(); }
  // The number of steps of the tree it unfolds to, or nullopt when that exceeds `cap`.
  std::optional<std::size_t> tree_size(std::size_t cap = SIZE_MAX) const;

 private:
  std::vector<Step> steps_;
};

}  // namespace kestrane::prover
