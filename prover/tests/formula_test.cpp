// The formula store: sharing, accessors, ids in build order, and the printer's parentheses.
#include <kestrane/prover/formula.hpp>

#include <gtest/gtest.h>

#include <string>

namespace {

using kestrane::prover::Formula;
using kestrane::prover::FormulaStore;
using kestrane::prover::Kind;
using kestrane::prover::Sequent;
using kestrane::prover::to_string;

// Formulas compare equal here when they are the same node of one store, so these expectations are
// about sharing, not about logical equivalence.
TEST(FormulaStore, EqualFormulasAreOneNode) {
  FormulaStore store;
  Formula a = store.atom("a");
  Formula b = store.atom("b");
  Formula first = store.implication(store.conjunction(a, b), a);
  // The size is taken before the same formula is requested again, atom "a" included, so an
  // unchanged size shows that no part of it was added twice.
  std::size_t size = store.size();
  Formula second = store.implication(store.conjunction(store.atom("a"), b), a);
  EXPECT_EQ(first, second);
  EXPECT_EQ(store.size(), size);
  // Operand order belongs to a node's identity: a & b and b & a remain two formulas.
  EXPECT_NE(store.conjunction(a, b), store.conjunction(b, a));
  EXPECT_NE(store.implication(a, b), store.disjunction(a, b));
  EXPECT_EQ(store.top(), store.top());
  EXPECT_NE(store.top(), store.bottom());
}

TEST(FormulaStore, MemoryFollowsDistinctSubformulas) {
  // x_{n+1} = x_n & x_n: 2^40 symbols written out, 41 nodes shared.
  FormulaStore store;
  Formula x = store.atom("p");
  // Each pass adds one conjunction whose two operands are the same node, so 1 atom and 40
  // conjunctions give 41. The exact count also requires a new store to start with no nodes.
  for (int i = 0; i < 40; ++i) x = store.conjunction(x, x);
  EXPECT_EQ(store.size(), 41u);
}

TEST(FormulaStore, AccessorsAndIds) {
  FormulaStore store;
  Formula a = store.atom("alpha");
  Formula n = store.negation(a);
  Formula e = store.equivalence(n, store.bottom());
  EXPECT_EQ(a.kind(), Kind::atom);
  EXPECT_EQ(a.atom_name(), "alpha");
  EXPECT_EQ(a.arity(), 0);
  EXPECT_EQ(n.kind(), Kind::negation);
  EXPECT_EQ(n.arity(), 1);
  EXPECT_EQ(n.left(), a);
  EXPECT_EQ(e.arity(), 2);
  EXPECT_EQ(e.left(), n);
  EXPECT_EQ(e.right().kind(), Kind::bottom);
  // A formula that is not an atom answers with an empty name, which no atom can have, since
  // atom("") throws.
  EXPECT_EQ(n.atom_name(), "");
  EXPECT_LT(a.id(), n.id());
  EXPECT_LT(e.right().id(), e.id());
  // Ids have no gaps and operands come before the formula built on them: a is 0, ~a is 1, _|_ is 2
  // and the equivalence is 3. The size, 4, is therefore the first id out of range.
  for (std::uint32_t id = 0; id < store.size(); ++id) EXPECT_EQ(store.formula(id).id(), id);
  EXPECT_THROW(store.formula(static_cast<std::uint32_t>(store.size())), std::out_of_range);
  EXPECT_THROW(store.atom(""), std::invalid_argument);
  EXPECT_THROW(store.conjunction(a, Formula()), std::invalid_argument);
}

TEST(FormulaStore, ListsNestToTheRight) {
  FormulaStore store;
  Formula a = store.atom("a"), b = store.atom("b"), c = store.atom("c");
  EXPECT_EQ(store.conjunction({a, b, c}), store.conjunction(a, store.conjunction(b, c)));
  // A list of one is the element itself, with no node around it; an empty list gives the
  // connective's unit, $true for & and _|_ for |.
  EXPECT_EQ(store.disjunction({a}), a);
  EXPECT_EQ(store.conjunction(std::vector<Formula>{}), store.top());
  EXPECT_EQ(store.disjunction(std::vector<Formula>{}), store.bottom());
}

TEST(Printer, ParenthesesOnlyWhereTheGrammarNeedsThem) {
  FormulaStore s;
  Formula a = s.atom("a"), b = s.atom("b"), c = s.atom("c");
  EXPECT_EQ(to_string(s.implication(s.conjunction(a, s.implication(a, b)), b)),
            "a & (a -> b) -> b");
  EXPECT_EQ(to_string(s.implication(a, s.implication(b, c))), "a -> b -> c");
  EXPECT_EQ(to_string(s.implication(s.implication(a, b), c)), "(a -> b) -> c");
  // Only right-nested chains of & and -> print bare, so a left-nested one keeps its parentheses
  // and reads back as the same tree. An inner <-> is parenthesised on either side.
  EXPECT_EQ(to_string(s.conjunction(s.conjunction(a, b), c)), "(a & b) & c");
  EXPECT_EQ(to_string(s.disjunction(a, s.conjunction(b, c))), "a | b & c");
  EXPECT_EQ(to_string(s.conjunction(a, s.disjunction(b, c))), "a & (b | c)");
  EXPECT_EQ(to_string(s.negation(s.negation(a))), "~~a");
  EXPECT_EQ(to_string(s.negation(s.conjunction(a, b))), "~(a & b)");
  EXPECT_EQ(to_string(s.equivalence(s.equivalence(a, b), c)), "(a <-> b) <-> c");
  EXPECT_EQ(to_string(s.equivalence(a, s.equivalence(b, c))), "a <-> (b <-> c)");
  EXPECT_EQ(to_string(s.equivalence(s.implication(a, b), s.top())), "a -> b <-> $true");
  EXPECT_EQ(to_string(s.negation(s.bottom())), "~_|_");
  EXPECT_EQ(to_string(Sequent{{a, s.implication(a, b)}, b}), "a, a -> b |- b");
  EXPECT_EQ(to_string(Sequent{{}, a}), "|- a");
}

TEST(Printer, DeepFormulasPrintWithoutDeepRecursion) {
  FormulaStore s;
  Formula f = s.atom("p");
  // A printer that called itself for each operand would need a million stack frames here. The
  // expected length is 1000000 tildes and the one letter p.
  for (int i = 0; i < 1000000; ++i) f = s.negation(f);
  EXPECT_EQ(to_string(f).size(), 1000001u);
}

}  // namespace
