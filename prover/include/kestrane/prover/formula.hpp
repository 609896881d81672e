// Formulas of intuitionistic propositional logic, shared: each distinct formula is built once.
//
// A FormulaStore owns every formula made through it. Building a formula that the store already
// holds returns the same node, so equal formulas are one node (hash-consing), a formula is
// compared by identity in constant time, and a problem costs memory in proportion to its
// distinct subformulas however many times each one occurs.
//
// A Formula is a small handle (one pointer) into its store: copy it freely; it stays valid as
// long as the store lives, and handles from two stores must not be mixed. Each node carries a
// dense number (`id()`) that grows in the order nodes are made; a node's operands are always
// made before it, so walking ids upwards visits every operand before the formulas using it.
//
// Thread safety: building formulas changes the store, so one thread at a time builds; reading
// formulas (kind, operands, names, printing) is safe from any number of threads while nobody
// builds. Distinct stores are independent.
//
// ¬A, A ↔ B and ⊤ are kept as written (the printer and the emitter show them as the user wrote
// them); the decision procedure reads ¬A as A → ⊥ and A ↔ B as (A → B) ∧ (B → A).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane::prover {

enum class Kind : std::uint8_t {
  atom,         // a propositional variable, with a name
  top,          // ⊤, `$true`
  bottom,       // ⊥, `$false`
  negation,     // ¬A: one operand
  conjunction,  // A ∧ B
  disjunction,  // A ∨ B
  implication,  // A → B
  equivalence,  // A ↔ B
};

namespace detail {
struct FormulaNode {
  Kind kind;
  std::uint32_t id;
  const FormulaNode* left;   // the operand of ¬, the left operand of a binary connective
  const FormulaNode* right;  // the right operand of a binary connective
  std::string_view name;     // an atom's name, in storage the store owns
};
}  // namespace detail

class Formula {
 public:
  // A null handle, which no store returns: only for default-constructed members and containers.
  Formula() = default;

  Kind kind() const { return node_->kind; }
  // The number of operands: 0 for atoms and constants, 1 for ¬, 2 for the binary connectives.
  int arity() const;
  // The operand of ¬, or the left operand of ∧, ∨, →, ↔.
  Formula left() const { return Formula(node_->left); }
  // The right operand of ∧, ∨, →, ↔.
  Formula right() const { return Formula(node_->right); }
  // An atom's name (empty for every other kind), valid while the store lives.
  std::string_view atom_name() const { return node_->name; }
  // Dense, 0-based, unique in its store; operands have smaller ids than the formulas above them.
  std::uint32_t id() const { return node_->id; }
  bool is_null() const { return node_ == nullptr; }

  friend bool operator==(Formula a, Formula b) { return a.node_ == b.node_; }

 private:
  friend class FormulaStore;
  explicit Formula(const detail::FormulaNode* node) : node_(node) {}
  const detail::FormulaNode* node_ = nullptr;
};

// Owns the formulas. Not copyable; movable (handles stay valid: nodes never move).
class FormulaStore {
 public:
  FormulaStore();
  ~FormulaStore();
  FormulaStore(FormulaStore&&) noexcept;
  FormulaStore& operator=(FormulaStore&&) noexcept;
  FormulaStore(const FormulaStore&) = delete;
  FormulaStore& operator=(const FormulaStore&) = delete;

  // The atom with this name (any non-empty text; the parsers accept only identifiers).
  Formula atom(std::string_view name);
  Formula top();
  Formula bottom();
  Formula negation(Formula a);
  Formula conjunction(Formula a, Formula b);
  Formula disjunction(Formula a, Formula b);
  Formula implication(Formula a, Formula b);
  Formula equivalence(Formula a, Formula b);
  // A formula of the given kind over these operands (the binary kinds and negation, whose right
  // operand is ignored), so that a transformation can rebuild a node whatever its kind.
  Formula make(Kind kind, Formula left, Formula right = Formula());

  // The conjunction of the list, right-nested (a ∧ (b ∧ c)); ⊤ for the empty list.
  Formula conjunction(const std::vector<Formula>& operands);
  // The disjunction of the list, right-nested; ⊥ for the empty list.
  Formula disjunction(const std::vector<Formula>& operands);

  // How many distinct formulas the store holds.
  std::size_t size() const;
  // The formula with this id (id < size()).
  Formula formula(std::uint32_t id) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A sequent: do the hypotheses (a list, order and repeats kept) entail the goal?
struct Sequent {
  std::vector<Formula> hypotheses;
  Formula goal;
};

// Prints in the plain syntax (parse_plain reads it back to the same formula), with as few
// parentheses as its grammar needs: `~` binds tightest, then `&`, `|`, `->` (these three group
// to the right: `a -> b -> c` is `a -> (b -> c)`), and `<->` loosest (never chained without
// parentheses). ⊤ prints as `$true`, ⊥ as `_|_`. Deep formulas print without deep recursion.
std::string to_string(Formula f);
std::ostream& operator<<(std::ostream& out, Formula f);
// `h1, h2 |- g`.
std::string to_string(const Sequent& s);

}  // namespace kestrane::prover

template <>
struct std::hash<kestrane::prover::Formula> {
  std::size_t operator()(kestrane::prover::Formula f) const noexcept {
    return std::hash<std::uint32_t>()(f.id());
  }
};
