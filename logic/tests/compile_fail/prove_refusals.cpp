// Statements that prove<> must refuse, one case each, compiled on its own: exactly one error,
// whose first line spells the statement and a Kripke counter-model (g++: the statement in the
// plain syntax and the worlds as text; clang: the statement's type and the worlds as types), or
// says that the search's budget ran out and how to raise it.
// error-count: 1
// clang-format off
// case peirces_law: (not_provable<(PropositionalLogic::)?detail::Text<[0-9]+>{"\(\(A -> B\) -> A\) -> A is not provable: counter-model w0 {}, w1 >= w0 {A}"}>|not_provable<PropositionalLogic::Fn<PropositionalLogic::Fn<PropositionalLogic::Fn<A, B>, A>, A>, PropositionalLogic::kripke::model<PropositionalLogic::kripke::world<0, PropositionalLogic::kripke::holds<>>, PropositionalLogic::kripke::world<1, PropositionalLogic::kripke::above<0>, PropositionalLogic::kripke::holds<A>>>>)
// case excluded_middle_without_decidable: (not_provable<(PropositionalLogic::)?detail::Text<[0-9]+>{"A \| ~A is not provable: counter-model w0 {}, w1 >= w0 {A}"}>|not_provable<PropositionalLogic::Either<A, PropositionalLogic::Fn<A, PropositionalLogic::Bottom>>, PropositionalLogic::kripke::model<PropositionalLogic::kripke::world<0, PropositionalLogic::kripke::holds<>>, PropositionalLogic::kripke::world<1, PropositionalLogic::kripke::above<0>, PropositionalLogic::kripke::holds<A>>>>)
// case double_negation_elimination: (not_provable<(PropositionalLogic::)?detail::Text<[0-9]+>{"~~A -> A is not provable: counter-model w0 {}, w1 >= w0 {A}"}>|not_provable<PropositionalLogic::Fn<PropositionalLogic::Fn<PropositionalLogic::Fn<A, PropositionalLogic::Bottom>, PropositionalLogic::Bottom>, A>, PropositionalLogic::kripke::model<PropositionalLogic::kripke::world<0, PropositionalLogic::kripke::holds<>>, PropositionalLogic::kripke::world<1, PropositionalLogic::kripke::above<0>, PropositionalLogic::kripke::holds<A>>>>)
// case decidable_of_another_atom: (not_provable<(PropositionalLogic::)?detail::Text<[0-9]+>{"Decidable\(B\) -> ~~A -> A is not provable: counter-model w0 {}, w1 >= w0 {A}"}>|not_provable<PropositionalLogic::Fn<PropositionalLogic::Decidable<B>)
// case search_beyond_its_budget: prove<Statement>: the search ran out of steps before it decided the statement; raise its budget with prove<Statement, steps>\(\)
// case proof_beyond_its_size: prove<Statement>: the statement is too large for the search
// clang-format on
#include <kestrane/PropositionalLogic.hpp>

using namespace PropositionalLogic;

struct A {};
struct B {};
struct C {};
struct D {};
struct E {};

// de Bruijn's formula over five atoms: a theorem, whose cut-free proof has thousands of rules.
template <class X, class Y>
using Iff = Pair<Fn<X, Y>, Fn<Y, X>>;
using All = Pair<Triple<A, B, C>, Pair<D, E>>;
using DeBruijn = Fn<Pair<Triple<Fn<Iff<A, B>, All>, Fn<Iff<B, C>, All>, Fn<Iff<C, D>, All>>,
                         Pair<Fn<Iff<D, E>, All>, Fn<Iff<E, A>, All>>>,
                    All>;

int main() {
#if defined(peirces_law)
  const Fn<Fn<Fn<A, B>, A>, A> peirce = prove<Fn<Fn<Fn<A, B>, A>, A>>();
#elif defined(excluded_middle_without_decidable)
  const auto excluded_middle = prove<Either<A, Not<A>>>();
#elif defined(double_negation_elimination)
  const auto elimination = prove<Fn<Not<Not<A>>, A>>();
#elif defined(decidable_of_another_atom)
  const auto elimination = prove<Fn<Decidable<B>, Fn<Not<Not<A>>, A>>>();
#elif defined(search_beyond_its_budget)
  // A theorem, but not within ten steps.
  const auto syllogism = prove<Fn<Pair<Fn<A, B>, Fn<B, C>>, Fn<A, C>>, 10>();
#elif defined(proof_beyond_its_size)
  const auto de_bruijn = prove<DeBruijn>();
#endif
}
