// Disjunction: or-elimination (exercise6, also named exercise2) and the two distributive laws
// (exercise4: ∧ over ∨; exercise3: ∨ over ∧).
//
// Each theorem forces its argument box (or-elimination and exercise4: also the box's content),
// and returns at once a new box whose content D is a new deferred cell: the case analysis of the
// disjunction runs only when D is first forced, typically by derive. No theorem forces the
// disjunction or calls a function of the caller's before it returns.
#pragma once

#include <kestrane/logic/proposition.hpp>

namespace PropositionalLogic {

// The theorems' types: each states its theorem as a signature; the steps follow below.
namespace detail {

struct Exercise6Operation : ForcingOperation<Exercise6Operation> {
  static constexpr std::string_view name = "exercise6";
  template <class A, class B, class C>
  static Proposition<C> on_value(const Proposition<Triple<Either<A, B>, Fn<A, C>, Fn<B, C>>>& box);

  using ForcingOperation::operator();
  // clang-format off
  KESTRANE_MISUSE_CALL(
      "exercise6 (also exercise2) proves C from (A | B) & (A -> C) & (B -> C): it wants a "
      "Proposition<Triple<Either<A, B>, Fn<A, C>, Fn<B, C>>>, a box or a cell of one",
      !TakesOne<Exercise6Operation, Arguments...>);
  // clang-format on
};

struct Exercise4Operation : ForcingOperation<Exercise4Operation> {
  static constexpr std::string_view name = "exercise4";
  template <class A, class B, class C>
  static Proposition<Either<Pair<A, C>, Pair<B, C>>> on_value(
      const Proposition<Pair<Either<A, B>, C>>& box);

  using ForcingOperation::operator();
  // clang-format off
  KESTRANE_MISUSE_CALL(
      "exercise4 proves (A & C) | (B & C) from (A | B) & C: it wants a "
      "Proposition<Pair<Either<A, B>, C>>, a box or a cell of one",
      !TakesOne<Exercise4Operation, Arguments...>);
  // clang-format on
};

struct Exercise3Operation : ForcingOperation<Exercise3Operation> {
  static constexpr std::string_view name = "exercise3";
  template <class A, class B, class C>
  static Proposition<Pair<Either<A, C>, Either<B, C>>> on_value(
      const Proposition<Either<Pair<A, B>, C>>& box);

  using ForcingOperation::operator();
  // clang-format off
  KESTRANE_MISUSE_CALL(
      "exercise3 proves (A | C) & (B | C) from (A & B) | C: it wants a "
      "Proposition<Either<Pair<A, B>, C>>, a box or a cell of one",
      !TakesOne<Exercise3Operation, Arguments...>);
  // clang-format on
};

}  // namespace detail

// exercise6(box): (A ∨ B) ∧ (A → C) ∧ (B → C) ⊢ C (proof by cases). box is a
// Proposition<Triple<Either<A, B>, Fn<A, C>, Fn<B, C>>> or a cell of one. Forces the box and its
// triple. D, the result's content, is deferred; at its first force it forces the
// disjunction, then forces and calls the function of its side once with the payload, unforced;
// the other function is neither forced nor called.
inline constexpr detail::Exercise6Operation exercise6{};

// exercise2: the same theorem as exercise6, under its second name (and the same function value,
// which show names exercise6).
inline constexpr detail::Exercise6Operation exercise2{};

// exercise4(box): (A ∨ B) ∧ C ⊢ (A ∧ C) ∨ (B ∧ C) (distributivity). box is a
// Proposition<Pair<Either<A, B>, C>> or a cell of one. Forces the box and its pair. D, the
// result's content, is deferred; at its first force it forces the
// disjunction and yields, on the same side, an evaluated pair of its payload cell and the C cell;
// neither is forced.
inline constexpr detail::Exercise4Operation exercise4{};

// exercise3(box): (A ∧ B) ∨ C ⊢ (A ∨ C) ∧ (B ∨ C) (distributivity). box is a
// Proposition<Either<Pair<A, B>, C>> or a cell of one. Forces the box only. D, the result's
// content, is deferred; at its first force it forces the box's
// content (the argument's own cell, so the argument sees it evaluated too). For a Left it forces
// the inner pair, not its components, and yields Left of its first and Left of its second; for
// a Right, a pair of Right values holding the argument's payload cell, which stays unforced.
inline constexpr detail::Exercise3Operation exercise3{};

// === Implementation details follow ============================================================

namespace detail {

template <class A, class B, class C>
Proposition<C> Exercise6Operation::on_value(
    const Proposition<Triple<Either<A, B>, Fn<A, C>, Fn<B, C>>>& box) {
  const Triple<Either<A, B>, Fn<A, C>, Fn<B, C>>& triple = box.content().force();
  return Proof(
      Lazy<C>::deferred([e = triple.first(), f = triple.second(), g = triple.third()]() -> C {
        const Either<A, B>& cases = e.force();
        if (cases.is_left()) return f.force()(cases.left());
        return g.force()(cases.right());
      }));
}

template <class A, class B, class C>
Proposition<Either<Pair<A, C>, Pair<B, C>>> Exercise4Operation::on_value(
    const Proposition<Pair<Either<A, B>, C>>& box) {
  using Result = Either<Pair<A, C>, Pair<B, C>>;
  const Pair<Either<A, B>, C>& pair = box.content().force();
  return Proof(Lazy<Result>::deferred([e = pair.first(), c = pair.second()]() -> Result {
    const Either<A, B>& cases = e.force();
    if (cases.is_left()) return Left(Lazy<Pair<A, C>>::evaluated(Pair<A, C>(cases.left(), c)));
    return Right(Lazy<Pair<B, C>>::evaluated(Pair<B, C>(cases.right(), c)));
  }));
}

template <class A, class B, class C>
Proposition<Pair<Either<A, C>, Either<B, C>>> Exercise3Operation::on_value(
    const Proposition<Either<Pair<A, B>, C>>& box) {
  using Result = Pair<Either<A, C>, Either<B, C>>;
  return Proof(Lazy<Result>::deferred([e = box.content()]() -> Result {
    const Either<Pair<A, B>, C>& cases = e.force();
    if (cases.is_left()) {
      const Pair<A, B>& inner = cases.left().force();
      return Result(Lazy<Either<A, C>>::evaluated(Left(inner.first())),
                    Lazy<Either<B, C>>::evaluated(Left(inner.second())));
    }
    // A cell has one type, and Either<Pair<A, B>, C> is neither Either<A, C> nor
    // Either<B, C>: the components are new Right values holding the very payload cell of
    // the argument's Right, one cell for both where the two types coincide.
    const Lazy<C>& payload = cases.right();
    if constexpr (std::is_same_v<A, B>) {
      auto both = Lazy<Either<A, C>>::evaluated(Right(payload));
      return Result(both, both);
    } else {
      return Result(Lazy<Either<A, C>>::evaluated(Right(payload)),
                    Lazy<Either<B, C>>::evaluated(Right(payload)));
    }
  }));
}

}  // namespace detail
}  // namespace PropositionalLogic
