// Decidability and material implication: the capability Decidable<A> with its excluded middle
// lem, exercise11 ((¬A ∨ B) → (A → B), for every A), and exercise7 (for a decidable A,
// (A → B) ⟺ (¬A ∨ B)).
#pragma once

#include <kestrane/logic/proposition.hpp>

namespace PropositionalLogic {

// Decidable<A>: excluded-middle evidence for one proposition A, supplied by the caller. Its single
// member is a shared cell: Left(evidence of A) or Right(a refutation of A). Building or passing a
// capability forces nothing, and every copy refers to the same cell, so the evidence is computed
// at most once however often it is asked for.
template <class A>
struct Decidable {
  Lazy<Either<A, Not<A>>> lem;
};

// The operations' types: each states its operation as a signature; the steps follow below.
namespace detail {

struct LemOperation : ForcingOperation<LemOperation> {
  static constexpr std::string_view name = "lem";
  template <class A>
  static const Either<A, Not<A>>& on_value(const Decidable<A>& capability);

  using ForcingOperation::operator();
  // clang-format off
  KESTRANE_MISUSE_CALL(
      "lem proves A | ~A for a decidable A: it wants a Decidable<A> or a cell of one",
      !TakesOne<LemOperation, Arguments...>);
  // clang-format on
};

// Whether arguments are what exercise11 takes: a cell of ¬A ∨ B, then perhaps a cell of that A.
template <class... Arguments>
inline constexpr bool material_implication = false;
template <class A, class B>
inline constexpr bool material_implication<Lazy<Either<Not<A>, B>>> = true;
template <class A, class B>
inline constexpr bool material_implication<Lazy<Either<Not<A>, B>>, Lazy<A>> = true;
template <class... Arguments>
concept MaterialImplicationArguments = material_implication<std::remove_cvref_t<Arguments>...>;

// Whether arguments are what exercise7 takes: a capability, or a cell of one.
template <class... Arguments>
inline constexpr bool capability = false;
template <class A>
inline constexpr bool capability<Decidable<A>> = true;
template <class A>
inline constexpr bool capability<Lazy<Decidable<A>>> = true;
template <class... Arguments>
concept CapabilityArgument = capability<std::remove_cvref_t<Arguments>...>;

struct Exercise11Operation : BinaryConstant<Exercise11Operation> {
  static constexpr std::string_view name = "exercise11";
  template <class A, class B>
  const B& operator()(const Lazy<Either<Not<A>, B>>& disjunction, const Lazy<A>& premise) const;
  template <class A, class B>
  requires CopiesOutOfCell<B> B operator()(const Lazy<Either<Not<A>, B>>&& disjunction,
                                           const Lazy<A>& premise) const;
  template <class A, class B>
  PartialApplication<const Exercise11Operation, Either<Not<A>, B>> operator()(
      const Lazy<Either<Not<A>, B>>& disjunction) const noexcept;
  // clang-format off
  template <class A, class B>
    requires(!CopiesOutOfCell<B>)
  KESTRANE_MISUSE(
      "p and exercise11 copy evidence out of a temporary cell, and this evidence cannot be "
      "copied: give them a named cell, from which they lend a const&")
  operator()(const Lazy<Either<Not<A>, B>>&&, const Lazy<A>&) const KESTRANE_MISUSE_DELETED;
  KESTRANE_MISUSE_CALL(
      "exercise11 proves (~A | B) -> (A -> B): it wants a Lazy<Either<Not<A>, B>>, then a "
      "Lazy<A> (evaluated(v) is a cell of a plain value v)",
      !MaterialImplicationArguments<Arguments...>);
  // clang-format on
};

// Not a forcing operation: given its capability as a cell, it leaves the cell to the forward
// function.
template <class B>
struct Exercise7Operation : Constant<Exercise7Operation<B>> {
  static constexpr std::string_view name = "exercise7";
  template <class A>
  using Forward = Fn<Fn<A, B>, Either<Not<A>, B>>;
  template <class A>
  using Backward = Fn<Either<Not<A>, B>, Fn<A, B>>;
  template <class A>
  using Equivalence = Pair<Forward<A>, Backward<A>>;

  template <class A>
  Proposition<Equivalence<A>> operator()(const Decidable<A>& capability) const;
  template <class A>
  Proposition<Equivalence<A>> operator()(const Lazy<Decidable<A>>& capability) const;
  // clang-format off
  KESTRANE_MISUSE_CALL(
      "exercise7<B> proves (A -> B) <-> (~A | B) for a decidable A: it wants a Decidable<A> or a "
      "cell of one",
      !CapabilityArgument<Arguments...>);
  // clang-format on

 private:
  template <class A, class Capability>
  static Proposition<Equivalence<A>> equivalence(const Capability& capability);
};

}  // namespace detail

// lem(capability): A ∨ ¬A. Forces the capability's cell and returns its value, building nothing:
// lent (a const reference) from a capability or capability cell that outlives the call, a value
// of its own from a temporary.
inline constexpr detail::LemOperation lem{};

// exercise11(e, a): (¬A ∨ B) → (A → B). Forces e. For Right(b): forces b and returns its value,
// never forcing a; it builds nothing, lending b's stored value (a const B&) when e is a named
// cell, and returning a B of its own when e is a temporary. For Left(r): forces r and calls it with
// a, unforced; a refutation cannot return, so what it throws comes out of exercise11. exercise11(e)
// alone forces nothing.
inline constexpr detail::Exercise11Operation exercise11{};

// exercise7<B>(capability): for a decidable A, (A → B) ⟺ (¬A ∨ B): a box of an evaluated pair
// (forward, backward). B is chosen by the caller; A comes from the capability, given as a value
// or as a cell. Nothing is forced, not even a capability cell: a failure in computing the
// capability comes out of the forward function's first call, never out of exercise7.
// The forward function, called with y, forces the capability (the cell, then the evidence) as
// lem does: for Left(a) it returns Right of the deferred application of y to a (y is called at
// that cell's first force); for Right(n) it returns Left(n), the very refutation cell, and never
// touches y. The backward function is exercise11 itself: the same function value in every result.
template <class B>
inline constexpr detail::Exercise7Operation<B> exercise7{};

// === Implementation details follow ============================================================

namespace detail {

template <class A>
const Either<A, Not<A>>& LemOperation::on_value(const Decidable<A>& capability) {
  return capability.lem.force();
}

// A refutation cannot return, so the Left case ends with its call: absurd never runs.
template <class A, class B>
const B& Exercise11Operation::operator()(const Lazy<Either<Not<A>, B>>& disjunction,
                                         const Lazy<A>& premise) const {
  const Either<Not<A>, B>& cases = disjunction.force();
  if (cases.is_left()) absurd(cases.left().force()(premise));
  return cases.right().force();
}

template <class A, class B>
requires CopiesOutOfCell<B> B Exercise11Operation::operator()(
    const Lazy<Either<Not<A>, B>>&& disjunction, const Lazy<A>& premise) const {
  return copy_out<B>([&]() -> const B& { return (*this)(disjunction, premise); });
}

template <class A, class B>
PartialApplication<const Exercise11Operation, Either<Not<A>, B>> Exercise11Operation::operator()(
    const Lazy<Either<Not<A>, B>>& disjunction) const noexcept {
  return supply_first(disjunction);
}

template <class B>
template <class A>
auto Exercise7Operation<B>::operator()(const Decidable<A>& capability) const
    -> Proposition<Equivalence<A>> {
  return equivalence<A>(capability);
}

template <class B>
template <class A>
auto Exercise7Operation<B>::operator()(const Lazy<Decidable<A>>& capability) const
    -> Proposition<Equivalence<A>> {
  return equivalence<A>(capability);
}

// The forward function holds the capability as it came, a value or a cell, and asks lem for the
// evidence at each call: lem forces the cell (if it is one), then the evidence.
template <class B>
template <class A, class Capability>
auto Exercise7Operation<B>::equivalence(const Capability& capability)
    -> Proposition<Equivalence<A>> {
  Forward<A> forward([capability](const Lazy<Fn<A, B>>& y) -> Either<Not<A>, B> {
    const Either<A, Not<A>>& evidence = LemOperation{}(capability);
    if (evidence.is_left()) return Right(deferred_application(y, evidence.left()));
    return Left(evidence.right());
  });
  Backward<A> backward = Exercise11Operation{};
  return Proof(Lazy<Equivalence<A>>::evaluated(
      Equivalence<A>(Lazy<Forward<A>>::evaluated(std::move(forward)),
                     Lazy<Backward<A>>::evaluated(std::move(backward)))));
}

}  // namespace detail
}  // namespace PropositionalLogic
