// The shapes of evidence: conjunctions (Pair, Triple), disjunctions (Either, built from Left or
// Right), and falsity (Bottom, with absurd).
//
// All are immutable values in outermost form whose components are cells: building one forces
// nothing, reading a component yields its cell unforced, and copying one copies handles only.
//
// Every accessor follows derive's rule: on a named object it lends a reference to the component
// cell, valid while the object lives; on a temporary it returns the cell itself, a handle of its
// own (moved out of the temporary, or copied from a const one), so that what is read through it
// never dies with the temporary at the end of the statement.
#pragma once

#include <kestrane/logic/function.hpp>

#include <variant>

namespace PropositionalLogic {

// Evidence from plain values. Wherever a component cell is wanted (a Pair's, a Triple's, the
// payload of Left or Right, a box's content), an argument may be a cell or a plain value:
//  - a Lazy<A> is the component itself, the very cell, forced or not as it stands;
//  - anything else that converts to A is a value: it becomes a new cell, already evaluated.
// So Pair<int, long>(1, 2L) is a pair of two evaluated cells, and nothing is ever deferred that was
// not given as a deferred cell. A callable given for a component is a value like any other, never
// run as a computation (say deferred(f) for that), and a cell of another type is refused rather
// than taken for a value.
namespace detail {
// clang-format off
template <class Argument, class A>
concept CellOf = std::same_as<std::remove_cvref_t<Argument>, Lazy<A>>;
template <class Argument, class A>
concept ValueOfComponent = !CellOf<Argument, A> &&
    (!is_cell<std::remove_cvref_t<Argument>> || is_cell<A>) && std::convertible_to<Argument, A>;
template <class Argument, class A>
concept CellOrValue = CellOf<Argument, A> || ValueOfComponent<Argument, A>;
// A value that evidence can be made of, as it stands: anything but a cell.
template <class Value>
concept PlainValue = !is_cell<std::decay_t<Value>> &&
    std::constructible_from<std::decay_t<Value>, Value>;
// clang-format on

// The component an argument stands for: the cell itself, or a new evaluated cell of the value.
template <class A, class Argument>
Lazy<A> component(Argument&& argument) {
  if constexpr (CellOf<Argument, A>) {
    return std::forward<Argument>(argument);
  } else {
    return Lazy<A>::evaluated(std::forward<Argument>(argument));
  }
}

// The component type that deduction takes an argument for: T for a Lazy<T>, else its own type.
template <class Argument>
struct ComponentType {
  using type = std::decay_t<Argument>;
};
template <class T>
struct ComponentType<Lazy<T>> {
  using type = T;
};
template <class Argument>
using component_type = typename ComponentType<std::decay_t<Argument>>::type;
}  // namespace detail

// Pair<A, B>: evidence of A ∧ B, two cells.
template <class A, class B>
class Pair {
 public:
  Pair(Lazy<A> first, Lazy<B> second) noexcept
      : first_(std::move(first)), second_(std::move(second)) {}
  // From cells and plain values, at least one of them a value: Pair<int, long>(1, 2L).
  // clang-format off
  template <detail::CellOrValue<A> First, detail::CellOrValue<B> Second>
    requires(!(detail::CellOf<First, A> && detail::CellOf<Second, B>))
  Pair(First&& first, Second&& second)
      : first_(detail::component<A>(std::forward<First>(first))),
        second_(detail::component<B>(std::forward<Second>(second))) {}
  // clang-format on

  const Lazy<A>& first() const& noexcept { return first_; }
  Lazy<A> first() && noexcept { return std::move(first_); }
  Lazy<A> first() const&& noexcept { return first_; }
  const Lazy<B>& second() const& noexcept { return second_; }
  Lazy<B> second() && noexcept { return std::move(second_); }
  Lazy<B> second() const&& noexcept { return second_; }

 private:
  Lazy<A> first_;
  Lazy<B> second_;
};

// Triple<A, B, C>: evidence of A ∧ B ∧ C taken as one premise, three cells.
template <class A, class B, class C>
class Triple {
 public:
  Triple(Lazy<A> first, Lazy<B> second, Lazy<C> third) noexcept
      : first_(std::move(first)), second_(std::move(second)), third_(std::move(third)) {}
  // From cells and plain values, at least one of them a value.
  // clang-format off
  template <detail::CellOrValue<A> First, detail::CellOrValue<B> Second,
            detail::CellOrValue<C> Third>
    requires(!(detail::CellOf<First, A> && detail::CellOf<Second, B> && detail::CellOf<Third, C>))
  Triple(First&& first, Second&& second, Third&& third)
      : first_(detail::component<A>(std::forward<First>(first))),
        second_(detail::component<B>(std::forward<Second>(second))),
        third_(detail::component<C>(std::forward<Third>(third))) {}
  // clang-format on

  const Lazy<A>& first() const& noexcept { return first_; }
  Lazy<A> first() && noexcept { return std::move(first_); }
  Lazy<A> first() const&& noexcept { return first_; }
  const Lazy<B>& second() const& noexcept { return second_; }
  Lazy<B> second() && noexcept { return std::move(second_); }
  Lazy<B> second() const&& noexcept { return second_; }
  const Lazy<C>& third() const& noexcept { return third_; }
  Lazy<C> third() && noexcept { return std::move(third_); }
  Lazy<C> third() const&& noexcept { return third_; }

 private:
  Lazy<A> first_;
  Lazy<B> second_;
  Lazy<C> third_;
};

// Left(a) and Right(b): the two alternatives of a disjunction, each holding its payload cell.
// Neither depends on the type of the other side, so each converts into any Either with its type
// on its side.
template <class A>
class Left {
 public:
  explicit Left(Lazy<A> payload) noexcept : payload_(std::move(payload)) {}
  // From a plain value: Left(1) holds a new evaluated cell of 1.
  template <detail::ValueOfComponent<A> Value>
  explicit Left(Value&& value) : payload_(detail::component<A>(std::forward<Value>(value))) {}
  const Lazy<A>& payload() const& noexcept { return payload_; }
  Lazy<A> payload() && noexcept { return std::move(payload_); }
  Lazy<A> payload() const&& noexcept { return payload_; }

 private:
  Lazy<A> payload_;
};

template <class B>
class Right {
 public:
  explicit Right(Lazy<B> payload) noexcept : payload_(std::move(payload)) {}
  template <detail::ValueOfComponent<B> Value>
  explicit Right(Value&& value) : payload_(detail::component<B>(std::forward<Value>(value))) {}
  const Lazy<B>& payload() const& noexcept { return payload_; }
  Lazy<B> payload() && noexcept { return std::move(payload_); }
  Lazy<B> payload() const&& noexcept { return payload_; }

 private:
  Lazy<B> payload_;
};

// Deduction takes a cell for its value type and a plain value for its own: Pair(1, cell) is a
// Pair<int, T> for a Lazy<T> cell, and Left(1) a Left<int>.
template <class First, class Second>
Pair(First, Second) -> Pair<detail::component_type<First>, detail::component_type<Second>>;
template <class First, class Second, class Third>
Triple(First, Second, Third)
    -> Triple<detail::component_type<First>, detail::component_type<Second>,
              detail::component_type<Third>>;
template <class Value>
Left(Value) -> Left<detail::component_type<Value>>;
template <class Value>
Right(Value) -> Right<detail::component_type<Value>>;

// Either<A, B>: evidence of A ∨ B, exactly one of Left (a cell of A) or Right (a cell of B).
template <class A, class B>
class Either {
 public:
  Either(Left<A> left) noexcept  // NOLINT(google-explicit-constructor): an alternative is an Either
      : payload_(std::in_place_index<0>, std::move(left).payload()) {}
  Either(Right<B> right) noexcept  // NOLINT(google-explicit-constructor)
      : payload_(std::in_place_index<1>, std::move(right).payload()) {}

  bool is_left() const noexcept { return payload_.index() == 0; }
  bool is_right() const noexcept { return payload_.index() == 1; }

  // The payload cell of the alternative this is; asking for the other one throws
  // std::logic_error.
  const Lazy<A>& left() const& { return payload<0>(payload_); }
  Lazy<A> left() && { return std::move(payload<0>(payload_)); }
  Lazy<A> left() const&& { return payload<0>(payload_); }
  const Lazy<B>& right() const& { return payload<1>(payload_); }
  Lazy<B> right() && { return std::move(payload<1>(payload_)); }
  Lazy<B> right() const&& { return payload<1>(payload_); }

  // Case analysis: on_left(payload cell) for a Left, on_right(payload cell) for a Right.
  // clang-format off
  template <class OnLeft, class OnRight>
    requires std::invocable<OnLeft, const Lazy<A>&> && std::invocable<OnRight, const Lazy<B>&>
  decltype(auto) match(OnLeft&& on_left, OnRight&& on_right) const {
    // clang-format on
    if (is_left()) return std::invoke(std::forward<OnLeft>(on_left), *std::get_if<0>(&payload_));
    return std::invoke(std::forward<OnRight>(on_right), *std::get_if<1>(&payload_));
  }

 private:
  using Payload = std::variant<Lazy<A>, Lazy<B>>;

  // The payload of alternative `side` (0: Left, 1: Right), as const as the variant is.
  template <std::size_t side, class Variant>
  static auto& payload(Variant& variant) {
    if (variant.index() != side) {
      throw std::logic_error(side == 0 ? "PropositionalLogic: left() of a Right"
                                       : "PropositionalLogic: right() of a Left");
    }
    return *std::get_if<side>(&variant);
  }

  Payload payload_;
};

// Bottom: falsity, the empty type. It has no values: it cannot be constructed, copied, moved or
// conjured from bytes, so a function value into Bottom can only end by throwing (or never end).
class Bottom {
 public:
  Bottom() = delete;
  Bottom(const Bottom&) = delete;
  Bottom& operator=(const Bottom&) = delete;
  ~Bottom() {}  // user-provided, so that no compiler counts Bottom as trivially copyable
};

static_assert(!std::is_default_constructible_v<Bottom> && !std::is_aggregate_v<Bottom> &&
              !std::is_trivially_copyable_v<Bottom> && !std::is_move_constructible_v<Bottom>);

namespace detail {
struct Unreachable;
struct AbsurdOperation {
  [[noreturn]] Unreachable operator()(const Bottom&) const noexcept;
};
}  // namespace detail

// absurd: from a Bottom, anything. Since no Bottom exists, it never runs; it serves where the
// outcome of a call into Bottom stands as evidence of another proposition.
inline constexpr detail::AbsurdOperation absurd{};

// === Implementation details follow ============================================================

namespace detail {

// What absurd yields: converts to any type, and can never be reached.
struct Unreachable {
  template <class T>
  [[noreturn]] operator T() const noexcept {  // NOLINT(google-explicit-constructor)
    std::terminate();
  }
};

inline Unreachable AbsurdOperation::operator()(const Bottom&) const noexcept { std::terminate(); }

}  // namespace detail
}  // namespace PropositionalLogic
