// Conjunction and implication: conjunction introduction (example1), modus ponens in two premise
// orders (example2, exercise5), and the chaining of two implications (exercise1).
//
// Each theorem forces its argument box and the box's content (example1: both boxes, first then
// second, and nothing inside them), returns a new box at once, and never calls a function of the
// caller's before it returns. Its result holds the input's own cells, never copies.
#pragma once

#include <kestrane/logic/proposition.hpp>

namespace PropositionalLogic {

// The theorems' types: each states its theorem as a signature; the steps follow below.
namespace detail {

// Whether arguments are what example1 takes: one cell of a box, or two.
template <class... Arguments>
inline constexpr bool box_cells = false;
template <class A>
inline constexpr bool box_cells<Lazy<Proposition<A>>> = true;
template <class A, class B>
inline constexpr bool box_cells<Lazy<Proposition<A>>, Lazy<Proposition<B>>> = true;
template <class... Arguments>
concept BoxCellArguments = box_cells<std::remove_cvref_t<Arguments>...>;

struct Example1Operation : BinaryConstant<Example1Operation> {
  static constexpr std::string_view name = "example1";
  template <class A, class B>
  Proposition<Pair<A, B>> operator()(const Lazy<Proposition<A>>& x,
                                     const Lazy<Proposition<B>>& y) const;
  template <class A>
  PartialApplication<const Example1Operation, Proposition<A>> operator()(
      const Lazy<Proposition<A>>& x) const noexcept;
  // clang-format off
  KESTRANE_MISUSE_CALL(
      "example1 proves A & B from A and B: it wants a Lazy<Proposition<A>>, then a "
      "Lazy<Proposition<B>> (evaluated(box) is a cell of a box)",
      !BoxCellArguments<Arguments...>);
  // clang-format on
};

struct Example2Operation : ForcingOperation<Example2Operation> {
  static constexpr std::string_view name = "example2";
  template <class A, class B>
  static Proposition<B> on_value(const Proposition<Pair<Fn<A, B>, A>>& box);

  using ForcingOperation::operator();
  // clang-format off
  KESTRANE_MISUSE_CALL(
      "example2 proves B from (A -> B) & A: it wants a Proposition<Pair<Fn<A, B>, A>>, a box or "
      "a cell of one",
      !TakesOne<Example2Operation, Arguments...>);
  // clang-format on
};

struct Exercise5Operation : ForcingOperation<Exercise5Operation> {
  static constexpr std::string_view name = "exercise5";
  template <class A, class B>
  static Proposition<B> on_value(const Proposition<Pair<A, Fn<A, B>>>& box);

  using ForcingOperation::operator();
  // clang-format off
  KESTRANE_MISUSE_CALL(
      "exercise5 proves B from A & (A -> B): it wants a Proposition<Pair<A, Fn<A, B>>>, a box or "
      "a cell of one",
      !TakesOne<Exercise5Operation, Arguments...>);
  // clang-format on
};

struct Exercise1Operation : ForcingOperation<Exercise1Operation> {
  static constexpr std::string_view name = "exercise1";
  template <class A, class B, class C>
  static Proposition<Fn<A, C>> on_value(const Proposition<Pair<Fn<A, B>, Fn<B, C>>>& box);

  using ForcingOperation::operator();
  // clang-format off
  KESTRANE_MISUSE_CALL(
      "exercise1 proves A -> C from (A -> B) & (B -> C): it wants a "
      "Proposition<Pair<Fn<A, B>, Fn<B, C>>>, a box or a cell of one",
      !TakesOne<Exercise1Operation, Arguments...>);
  // clang-format on
};

}  // namespace detail

// example1(x, y): A, B ⊢ A ∧ B (conjunction introduction). x is a Lazy<Proposition<A>>, y a
// Lazy<Proposition<B>>. Forces box x, then box y; the result's content is an evaluated pair of the
// two boxes' content cells, both unforced. example1(x) alone forces nothing.
inline constexpr detail::Example1Operation example1{};

// example2(box): (A → B) ∧ A ⊢ B (modus ponens). box is a Proposition<Pair<Fn<A, B>, A>> or a
// cell of one. Forces the box and its pair; the result's content is the deferred application of
// the pair's first component to its second: the function is called at the content's first force,
// once, with the premise unforced.
inline constexpr detail::Example2Operation example2{};

// exercise5(box): A ∧ (A → B) ⊢ B (modus ponens). box is a Proposition<Pair<A, Fn<A, B>>> or a
// cell of one. As example2, with the premise first and the function second: forces the box and
// its pair; the function is called at the content's first force, once, with the premise unforced.
inline constexpr detail::Exercise5Operation exercise5{};

// exercise1(box): (A → B) ∧ (B → C) ⊢ A → C (hypothetical syllogism). box is a
// Proposition<Pair<Fn<A, B>, Fn<B, C>>> or a cell of one; forces the box and its pair.
// The result's content is an evaluated function value
// H holding both components. Each call of H with z builds E, the deferred application of the
// first component to z, and calls the second component once with E; so B → C runs once per
// call, and A → B at most once per call, only if E is forced.
inline constexpr detail::Exercise1Operation exercise1{};

// === Implementation details follow ============================================================

namespace detail {

template <class A, class B>
Proposition<Pair<A, B>> Example1Operation::operator()(const Lazy<Proposition<A>>& x,
                                                      const Lazy<Proposition<B>>& y) const {
  const Proposition<A>& first = x.force();
  const Proposition<B>& second = y.force();
  return Proof(Lazy<Pair<A, B>>::evaluated(Pair<A, B>(first.content(), second.content())));
}

template <class A>
PartialApplication<const Example1Operation, Proposition<A>> Example1Operation::operator()(
    const Lazy<Proposition<A>>& x) const noexcept {
  return supply_first(x);
}

template <class A, class B>
Proposition<B> Example2Operation::on_value(const Proposition<Pair<Fn<A, B>, A>>& box) {
  const Pair<Fn<A, B>, A>& pair = box.content().force();
  return Proof(deferred_application(pair.first(), pair.second()));
}

template <class A, class B>
Proposition<B> Exercise5Operation::on_value(const Proposition<Pair<A, Fn<A, B>>>& box) {
  const Pair<A, Fn<A, B>>& pair = box.content().force();
  return Proof(deferred_application(pair.second(), pair.first()));
}

template <class A, class B, class C>
Proposition<Fn<A, C>> Exercise1Operation::on_value(
    const Proposition<Pair<Fn<A, B>, Fn<B, C>>>& box) {
  const Pair<Fn<A, B>, Fn<B, C>>& pair = box.content().force();
  // H: each call builds its own E = f applied to z (deferred), then calls g once with E.
  Fn<A, C> chained([f = pair.first(), g = pair.second()](const Lazy<A>& z) -> C {
    Lazy<B> e = deferred_application(f, z);
    return g.force()(e);
  });
  return Proof(Lazy<Fn<A, C>>::evaluated(std::move(chained)));
}

}  // namespace detail
}  // namespace PropositionalLogic
