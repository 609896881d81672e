// The statements that every decision procedure of the project must agree on: each as plain text
// (the syntax of the prover's input: ~ & | -> <-> _|_, -> to the right, ~ tightest), as the C++
// type that states it, and whether it is a theorem of intuitionistic propositional logic.
//
// prove<> is checked against the types (proofs for the theorems, refusals for the rest); the
// runtime prover is checked against the texts. Both directions matter: a procedure that proves a
// non-theorem is as wrong as one that misses a theorem. A text states the same formula as its
// type, with Proposition<X> read as X and Decidable<X> as (X | ~X); every text parenthesises what
// could be read two ways.
#pragma once

#include <kestrane/PropositionalLogic.hpp>

#include <string_view>
#include <tuple>

namespace kestrane_test::statements {

// The atoms: values that carry a number, so that a test can tell which value a proof returned.
struct A {
  int value;
};
struct B {
  int value;
};
struct C {
  int value;
};
struct D {
  int value;
};

template <class X, class Y>
using Iff = PropositionalLogic::Pair<PropositionalLogic::Fn<X, Y>, PropositionalLogic::Fn<Y, X>>;

enum class Expected { provable, not_provable };

template <class S>
struct Entry {
  using Statement = S;
  std::string_view name;
  std::string_view text;
  Expected expected;
};

namespace shapes {
using namespace PropositionalLogic;
using P = Expected;

// clang-format off
inline constexpr auto table = std::tuple{
  // Theorems.
  Entry<Fn<A, A>>{"identity", "A -> A", P::provable},
  Entry<Fn<A, Fn<B, A>>>{"weakening", "A -> B -> A", P::provable},
  Entry<Fn<Fn<A, Fn<B, C>>, Fn<Fn<A, B>, Fn<A, C>>>>{
      "distribution of ->", "(A -> B -> C) -> (A -> B) -> A -> C", P::provable},
  Entry<Fn<Pair<A, Fn<A, B>>, B>>{"modus ponens", "(A & (A -> B)) -> B", P::provable},
  Entry<Fn<Pair<A, B>, Pair<B, A>>>{"& commutes", "(A & B) -> (B & A)", P::provable},
  Entry<Fn<Either<A, B>, Either<B, A>>>{"| commutes", "(A | B) -> (B | A)", P::provable},
  Entry<Fn<Fn<Pair<A, B>, C>, Fn<A, Fn<B, C>>>>{"curry", "((A & B) -> C) -> A -> B -> C", P::provable},
  Entry<Fn<Fn<A, Fn<B, C>>, Fn<Pair<A, B>, C>>>{"uncurry", "(A -> B -> C) -> (A & B) -> C", P::provable},
  Entry<Fn<Pair<Fn<A, B>, Fn<B, C>>, Fn<A, C>>>{
      "hypothetical syllogism", "((A -> B) & (B -> C)) -> A -> C", P::provable},
  Entry<Fn<Fn<A, B>, Fn<Not<B>, Not<A>>>>{"contraposition", "(A -> B) -> ~B -> ~A", P::provable},
  Entry<Fn<A, Not<Not<A>>>>{"double negation introduction", "A -> ~~A", P::provable},
  Entry<Fn<Not<Not<Not<A>>>, Not<A>>>{"triple negation", "~~~A -> ~A", P::provable},
  Entry<Fn<Pair<A, Either<B, C>>, Either<Pair<A, B>, Pair<A, C>>>>{
      "& distributes over |", "(A & (B | C)) -> ((A & B) | (A & C))", P::provable},
  Entry<Fn<Either<Pair<A, B>, Pair<A, C>>, Pair<A, Either<B, C>>>>{
      "& distributes over |, back", "((A & B) | (A & C)) -> (A & (B | C))", P::provable},
  Entry<Fn<Either<A, Pair<B, C>>, Pair<Either<A, B>, Either<A, C>>>>{
      "| distributes over &", "(A | (B & C)) -> ((A | B) & (A | C))", P::provable},
  Entry<Iff<Not<Either<A, B>>, Pair<Not<A>, Not<B>>>>{
      "de Morgan for |", "~(A | B) <-> (~A & ~B)", P::provable},
  Entry<Fn<Either<Not<A>, Not<B>>, Not<Pair<A, B>>>>{
      "de Morgan for &, the direction that holds", "(~A | ~B) -> ~(A & B)", P::provable},
  Entry<Fn<Bottom, A>>{"ex falso", "_|_ -> A", P::provable},
  Entry<Not<Pair<A, Not<A>>>>{"non-contradiction", "~(A & ~A)", P::provable},
  Entry<Not<Not<Either<A, Not<A>>>>>{"excluded middle, doubly negated", "~~(A | ~A)", P::provable},
  Entry<Fn<Triple<Either<A, B>, Fn<A, C>, Fn<B, C>>, C>>{
      "disjunction elimination", "((A | B) & (A -> C) & (B -> C)) -> C", P::provable},
  Entry<Fn<Decidable<A>, Fn<Not<Not<A>>, A>>>{
      "double negation elimination for a decidable A", "(A | ~A) -> ~~A -> A", P::provable},
  Entry<Fn<Decidable<A>, Fn<Fn<A, B>, Either<Not<A>, B>>>>{
      "material implication for a decidable A", "(A | ~A) -> (A -> B) -> (~A | B)", P::provable},
  Entry<Fn<Fn<Fn<A, B>, C>, Fn<B, C>>>{"weakening under ->", "((A -> B) -> C) -> B -> C", P::provable},
  Entry<Fn<Fn<Fn<Fn<Fn<A, B>, A>, A>, B>, B>>{
      "Peirce's law, doubly negated", "((((A -> B) -> A) -> A) -> B) -> B", P::provable},
  Entry<Fn<Proposition<Fn<A, B>>, Fn<Proposition<A>, Proposition<B>>>>{
      "boxes", "(A -> B) -> A -> B", P::provable},
  Entry<Fn<Pair<Either<A, B>, Either<C, D>>, Either<Either<Pair<A, C>, Pair<A, D>>, Either<Pair<B, C>, Pair<B, D>>>>>{
      "four cases", "((A | B) & (C | D)) -> (((A & C) | (A & D)) | ((B & C) | (B & D)))", P::provable},
  // Non-theorems.
  Entry<Fn<Fn<Fn<A, B>, A>, A>>{"Peirce's law", "((A -> B) -> A) -> A", P::not_provable},
  Entry<Either<A, Not<A>>>{"excluded middle", "A | ~A", P::not_provable},
  Entry<Fn<Not<Not<A>>, A>>{"double negation elimination", "~~A -> A", P::not_provable},
  Entry<Fn<Fn<Not<A>, Not<B>>, Fn<B, A>>>{
      "contraposition, converse", "(~A -> ~B) -> B -> A", P::not_provable},
  Entry<Fn<Not<Pair<A, B>>, Either<Not<A>, Not<B>>>>{
      "de Morgan for &, classical direction", "~(A & B) -> (~A | ~B)", P::not_provable},
  Entry<Either<Fn<A, B>, Fn<B, A>>>{"linearity", "(A -> B) | (B -> A)", P::not_provable},
  Entry<Either<Not<A>, Not<Not<A>>>>{"weak excluded middle", "~A | ~~A", P::not_provable},
  Entry<A>{"an atom", "A", P::not_provable},
  Entry<Fn<A, B>>{"an unrelated implication", "A -> B", P::not_provable},
  Entry<Fn<Fn<A, B>, Either<Not<A>, B>>>{"material implication", "(A -> B) -> (~A | B)", P::not_provable},
  Entry<Fn<Fn<Not<Not<A>>, A>, Either<A, Not<A>>>>{
      "double negation elimination gives excluded middle", "(~~A -> A) -> (A | ~A)", P::not_provable},
  Entry<Fn<Decidable<B>, Fn<Not<Not<A>>, A>>>{
      "double negation elimination from another atom's decidability", "(B | ~B) -> ~~A -> A",
      P::not_provable},
};
// clang-format on
}  // namespace shapes

using shapes::table;

}  // namespace kestrane_test::statements
