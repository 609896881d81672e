// The formula store: nodes in a deque (stable addresses), found again through a hash table keyed
// by kind and operands, or by name for atoms.
#include <kestrane/prover/formula.hpp>

#include <ostream>
#include <sstream>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace kestrane::prover {

namespace {

// Each formula is built at most once per store: an atom is looked up by its name, everything else
// by its kind and the addresses of its operands, and a node is added only when the lookup fails.
// Equal structure therefore means the same node, so comparing two pointers compares whole
// formulas. Operands must exist before the formula over them, which gives them smaller ids, and
// the prover's shrinking step sorts by id to evaluate them first. Printing walks the nodes back
// into text with few parentheses.
struct CompoundKey {
  Kind kind;
  const detail::FormulaNode* left;
  const detail::FormulaNode* right;
  bool operator==(const CompoundKey&) const = default;
};

// The shifts make the mix depend on operand order, so a -> b and b -> a normally hash apart.
// Addresses differ between runs, but the table is only searched and never iterated, so ids follow
// construction order alone.
struct CompoundKeyHash {
  std::size_t operator()(const CompoundKey& k) const noexcept {
    std::size_t h = std::hash<const void*>()(k.left);
    h ^= std::hash<const void*>()(k.right) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h ^ (static_cast<std::size_t>(k.kind) * 0x100000001b3ULL);
  }
};

}  // namespace

struct FormulaStore::State {
  std::deque<detail::FormulaNode> nodes;
  // Owns the characters that the nodes' names and the keys of atoms view. A deque leaves its
  // strings in place as it grows; a vector would move them, and a short string's characters can
  // lie inside the moved object.
  std::deque<std::string> names;
  std::unordered_map<std::string_view, const detail::FormulaNode*> atoms;
  std::unordered_map<CompoundKey, const detail::FormulaNode*, CompoundKeyHash> compounds;

  const detail::FormulaNode* add(Kind kind, const detail::FormulaNode* left,
                                 const detail::FormulaNode* right, std::string_view name) {
    // Ids are 32 bits wide. The largest one handed out is UINT32_MAX - 1.
    if (nodes.size() >= UINT32_MAX) throw std::length_error("FormulaStore: too many formulas");
    // The size is read before the node goes in, so a node's id is its index in nodes, which
    // formula() relies on.
    nodes.push_back(
        detail::FormulaNode{kind, static_cast<std::uint32_t>(nodes.size()), left, right, name});
    return &nodes.back();
  }

  // Order matters in the key: a & b and b & a are two nodes. The constants come here too, with
  // null operands, so a store holds one node for each.
  const detail::FormulaNode* compound(Kind kind, const detail::FormulaNode* left,
                                      const detail::FormulaNode* right) {
    CompoundKey key{kind, left, right};
    auto found = compounds.find(key);
    if (found != compounds.end()) return found->second;
    const detail::FormulaNode* node = add(kind, left, right, {});
    compounds.emplace(key, node);
    return node;
  }
};

// The default covers the four binary connectives. A new kind with fewer operands needs its own
// case, since callers read left() and right() according to this number.
int Formula::arity() const {
  switch (kind()) {
    case Kind::atom:
    case Kind::top:
    case Kind::bottom:
      return 0;
    case Kind::negation:
      return 1;
    default:
      return 2;
  }
}

FormulaStore::FormulaStore() : state_(std::make_unique<State>()) {}
FormulaStore::~FormulaStore() = default;
// Moving hands over the State pointer, so nodes keep their addresses and existing formulas stay
// valid. The store moved from has no State and cannot build formulas until it is assigned one.
FormulaStore::FormulaStore(FormulaStore&&) noexcept = default;
FormulaStore& FormulaStore::operator=(FormulaStore&&) noexcept = default;

Formula FormulaStore::atom(std::string_view name) {
  if (name.empty()) throw std::invalid_argument("FormulaStore::atom: an atom needs a name");
  auto found = state_->atoms.find(name);
  if (found != state_->atoms.end()) return Formula(found->second);
  // The copy comes first because the node and the key must view the store's own string, not the
  // caller's buffer, which may go away.
  const std::string& kept = state_->names.emplace_back(name);
  const detail::FormulaNode* node = state_->add(Kind::atom, nullptr, nullptr, kept);
  state_->atoms.emplace(std::string_view(kept), node);
  return Formula(node);
}

Formula FormulaStore::top() { return Formula(state_->compound(Kind::top, nullptr, nullptr)); }
Formula FormulaStore::bottom() { return Formula(state_->compound(Kind::bottom, nullptr, nullptr)); }

// Operands must come from this store, because ids from another one would break the rule that
// operands have smaller ids. For a negation, right is ignored.
Formula FormulaStore::make(Kind kind, Formula left, Formula right) {
  switch (kind) {
    case Kind::atom:
    case Kind::top:
    case Kind::bottom:
      throw std::invalid_argument("FormulaStore::make: atoms and constants have no operands");
    case Kind::negation:
      if (left.is_null()) throw std::invalid_argument("FormulaStore: null operand");
      return Formula(state_->compound(kind, left.node_, nullptr));
    default:
      if (left.is_null() || right.is_null())
        throw std::invalid_argument("FormulaStore: null operand");
      return Formula(state_->compound(kind, left.node_, right.node_));
  }
}

Formula FormulaStore::negation(Formula a) { return make(Kind::negation, a); }
Formula FormulaStore::conjunction(Formula a, Formula b) { return make(Kind::conjunction, a, b); }
Formula FormulaStore::disjunction(Formula a, Formula b) { return make(Kind::disjunction, a, b); }
Formula FormulaStore::implication(Formula a, Formula b) { return make(Kind::implication, a, b); }
Formula FormulaStore::equivalence(Formula a, Formula b) { return make(Kind::equivalence, a, b); }

// Groups to the right, starting from the last operand: {a, b, c} gives a & (b & c), which prints
// as a & b & c. One operand is returned as it is, and none gives the neutral element, top.
Formula FormulaStore::conjunction(const std::vector<Formula>& operands) {
  if (operands.empty()) return top();
  Formula result = operands.back();
  for (std::size_t i = operands.size() - 1; i-- > 0;) result = conjunction(operands[i], result);
  return result;
}

// Groups like the conjunction of a list; here the neutral element for an empty list is bottom.
Formula FormulaStore::disjunction(const std::vector<Formula>& operands) {
  if (operands.empty()) return bottom();
  Formula result = operands.back();
  for (std::size_t i = operands.size() - 1; i-- > 0;) result = disjunction(operands[i], result);
  return result;
}

std::size_t FormulaStore::size() const { return state_->nodes.size(); }

Formula FormulaStore::formula(std::uint32_t id) const {
  if (id >= state_->nodes.size()) throw std::out_of_range("FormulaStore::formula: no such id");
  return Formula(&state_->nodes[id]);
}

// Printing.

namespace {

// A higher number binds tighter. Atoms and constants rank above every connective, so they never
// get parentheses.
int precedence(Kind kind) {
  switch (kind) {
    case Kind::equivalence:
      return 1;
    case Kind::implication:
      return 2;
    case Kind::disjunction:
      return 3;
    case Kind::conjunction:
      return 4;
    case Kind::negation:
      return 5;
    default:
      return 6;
  }
}

std::string_view symbol(Kind kind) {
  switch (kind) {
    case Kind::equivalence:
      return " <-> ";
    case Kind::implication:
      return " -> ";
    case Kind::disjunction:
      return " | ";
    case Kind::conjunction:
      return " & ";
    default:
      return "";
  }
}

// An item with a null formula is text, so a null root prints nothing. A shared subformula is
// written out at each occurrence, so the text can be far longer than the number of nodes suggests.
void print(std::ostream& out, Formula root) {
  // An explicit stack of pending work: a formula to print, or a piece of text.
  struct Item {
    Formula formula;
    std::string_view text;
  };
  std::vector<Item> stack{{root, {}}};
  // The stack pops in reverse, so the closing parenthesis is pushed first and the opening one
  // last.
  auto push_operand = [&](Formula operand, bool parenthesise) {
    if (parenthesise) stack.push_back({Formula(), ")"});
    stack.push_back({operand, {}});
    if (parenthesise) stack.push_back({Formula(), "("});
  };
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    if (item.formula.is_null()) {
      out << item.text;
      continue;
    }
    Formula f = item.formula;
    switch (f.kind()) {
      case Kind::atom:
        out << f.atom_name();
        break;
      case Kind::top:
        out << "$true";
        break;
      case Kind::bottom:
        out << "_|_";
        break;
      case Kind::negation:
        // The test is strict, so a double negation prints as ~~a, while ~(a & b) keeps its
        // parentheses (4 < 5).
        push_operand(f.left(), precedence(f.left().kind()) < precedence(Kind::negation));
        stack.push_back({Formula(), "~"});
        break;
      default: {
        int p = precedence(f.kind());
        bool right_grouping = f.kind() != Kind::equivalence;
        // An equal level on the right needs no parentheses except under <->: a -> (b -> c) prints
        // as a -> b -> c. On the left it always does, so (a -> b) -> c stays distinct.
        push_operand(f.right(), right_grouping ? precedence(f.right().kind()) < p
                                               : precedence(f.right().kind()) <= p);
        stack.push_back({Formula(), symbol(f.kind())});
        push_operand(f.left(), precedence(f.left().kind()) <= p);
      }
    }
  }
}

}  // namespace

std::ostream& operator<<(std::ostream& out, Formula f) {
  print(out, f);
  return out;
}

std::string to_string(Formula f) {
  std::ostringstream out;
  print(out, f);
  return out.str();
}

std::string to_string(const Sequent& s) {
  std::ostringstream out;
  for (std::size_t i = 0; i < s.hypotheses.size(); ++i) {
    if (i > 0) out << ", ";
    print(out, s.hypotheses[i]);
  }
  // Without hypotheses the leading space is dropped: "|- c", against "a, b |- c".
  out << (s.hypotheses.empty() ? "|- " : " |- ");
  print(out, s.goal);
  return out.str();
}

}  // namespace kestrane::prover
