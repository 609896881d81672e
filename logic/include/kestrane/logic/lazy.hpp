// Lazy<T>: a handle on a shared, memoised, thread-safe cell for a T.
//
// A cell is either deferred (it holds a computation of a T) or evaluated (it holds the T). To force
// a cell is to obtain its value, running the computation first if the cell is still deferred; the
// value is then stored for every holder and the computation is destroyed at once, with everything
// it held. Handles are one pointer; copies designate the same cell.
//
// Guarantees:
//  - A computation runs at most once per successful force, however many threads force its cell at
//    the same time: one thread runs it, the others sleep until it is done and then read the value.
//  - A computation that throws passes its exception out of the force unchanged (the very object).
//    The cell then stays deferred and keeps its computation, so the next force runs it again;
//    threads that were waiting wake up and one of them retries. A cell never holds a value that
//    its own computation did not yield.
//  - A force of a cell that the forcing thread is itself computing, directly or through other
//    cells or other threads waiting on each other, throws cyclic_force_error instead of
//    deadlocking; the cell stays deferred.
//  - Forcing an evaluated cell is one acquire load and a branch.
//  - Forcing and calling nest to any depth, on any stack the caller runs on: every computation and
//    function body starts with at least 256 KiB of stack below it (a large value is built in
//    place, in its cell), and the runtime moves to a stack segment of its own when the current
//    stack runs short or is one it does not know. Releasing a chain of any length uses constant
//    stack.
//  - A default-constructed or moved-from handle is empty; forcing it throws empty_handle_error.
//
// As with any member function, the handle that force is called on must live until the call
// returns: a computation must not destroy the last handle of its own cell; one that does stops the
// process with a message that names the misuse. A cell counts at most 2^32 - 1 handles at once.
#pragma once

#include <kestrane/logic/detail/handle.hpp>

#include <concepts>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <type_traits>

namespace PropositionalLogic {

// Thrown by a force that could only wait for itself: the cell is being computed by the forcing
// thread (directly or through other cells), or by threads that wait on this one in a cycle.
// what() names the value type of the cell whose force closed the cycle ("a Lazy<Stream>"), which
// value_type() returns alone, as the compiler spells it ("Stream"; empty where it is not known).
class KESTRANE_EXPORT cyclic_force_error : public std::logic_error {
 public:
  cyclic_force_error();
  explicit cyclic_force_error(std::string_view value_type);

  std::string_view value_type() const noexcept;

 private:
  std::size_t type_begin_ = 0;
  std::size_t type_size_ = 0;
};

// Thrown when an empty Lazy or Fn handle (default-constructed or moved from) is forced or called;
// what() names the kind of handle, its types, and how it became empty.
class KESTRANE_EXPORT empty_handle_error : public std::logic_error {
 public:
  explicit empty_handle_error(const char* what);
};

class Bottom;

// A computation of a T: called with no argument, it yields a T, or something convertible to T.
// Yielding exactly T is accepted on its own because convertible_to also demands a move, which
// Bottom refuses: the computation of a cell of Bottom is declared to yield Bottom.
// clang-format off
template <class Computation, class T>
concept ComputationOf =
    std::invocable<std::decay_t<Computation>&> &&
    (std::same_as<std::invoke_result_t<std::decay_t<Computation>&>, T> ||
     std::convertible_to<std::invoke_result_t<std::decay_t<Computation>&>, T>);
// clang-format on

namespace detail {
template <class R, class Steps>
R copy_out(Steps&& steps);

// force_slow as an inlined force of a Lazy<T> calls it: out of line and marked cold, so that the
// compiler lays the evaluated path out as straight-line code and moves the call out of the
// caller's loop. The runtime does not know T; a cyclic_force_error on its way out is thrown again
// naming T, unless a force nested deeper, the one that closed the cycle, named its own cell's
// type already. That costs nothing until a cycle is found: no code on the evaluated path, and
// no work on the slow path unless the error is thrown.
template <class T>
[[gnu::cold, gnu::noinline]] void force_not_evaluated(Node* node) {
  try {
    force_slow(node);
  } catch (const cyclic_force_error& error) {
    if (!error.value_type().empty()) throw;
    throw cyclic_force_error(type_name<T>());
  }
}
}  // namespace detail

// Lazy<T> may be named while T is still incomplete, as std::shared_ptr<T> may, so that a type can
// hold cells of itself:
//
//   struct Stream {
//     long head;
//     Lazy<Stream> tail;
//   };
//
// What a cell needs of T beyond being a plain object type is checked where a cell is made or
// forced, by which time T is complete.
template <class T>
class Lazy {
  static_assert(std::is_object_v<T> && !std::is_array_v<T> && !std::is_const_v<T> &&
                    !std::is_volatile_v<T>,
                "Lazy<T> holds a plain object type: no reference, array, const or volatile");

 public:
  using value_type = T;

  // The empty handle: it designates no cell, and forcing it throws empty_handle_error. It is
  // what a moved-from handle is, and lets handles live in containers and default member
  // initialisers; assign a cell to it before use.
  Lazy() noexcept = default;

  // A new cell, already evaluated, holding value.
  static Lazy evaluated(T value);

  // A new deferred cell whose computation is `computation` (called with no argument, yielding
  // something convertible to T). The computation is stored inside the cell; nothing runs now.
  template <ComputationOf<T> Computation>
  static Lazy deferred(Computation&& computation);

  // Copies designate the same cell; a moved-from handle is empty.
  Lazy(const Lazy&) noexcept = default;
  Lazy(Lazy&&) noexcept = default;
  Lazy& operator=(const Lazy&) noexcept = default;
  Lazy& operator=(Lazy&&) noexcept = default;
  ~Lazy() = default;

  void swap(Lazy& other) noexcept { handle_.swap(other.handle_); }

  // The value in outermost form, computing it first if the cell is still deferred. The reference
  // stays valid as long as any handle on the cell lives.
  const T& force() const& {
    static_assert(value_type_holds());
    // The handle is read once: after the acquire load the compiler could not reuse it.
    detail::Node* const node = handle_.get();
    if (static_cast<std::uint32_t>(node->control.load(std::memory_order_acquire)) !=
        detail::evaluated_state) [[unlikely]] {
      detail::force_not_evaluated<T>(node);
    }
    return detail::value_of<T>(node);
  }
  // On a temporary handle the value is copied out, since the cell may die with the handle.
  T force() && {
    return detail::copy_out<T>([this]() -> const T& { return force(); });
  }

  // Whether the cell already holds its value (a snapshot: another thread may evaluate it next).
  // Never waits and never forces; false for the empty handle.
  bool is_evaluated() const noexcept {
    return static_cast<std::uint32_t>(handle_.get()->control.load(std::memory_order_acquire)) ==
           detail::evaluated_state;
  }

  // Whether this handle is empty (default-constructed or moved from).
  bool empty() const noexcept { return handle_.empty(); }

  // Whether both handles designate the very same cell.
  bool same_cell(const Lazy& other) const noexcept { return handle_.same_node(other.handle_); }

 private:
  using Handle = detail::CountedHandle<detail::Node, detail::EmptyCells<T>>;

  // What a cell needs of its value type, once T is complete: true, or a static_assert that names
  // the requirement T misses. A value whose move may throw is welcome: a deferred cell builds it
  // in place and never moves it (detail::value_beside_computation).
  static constexpr bool value_type_holds() {
    // Remedy: hold the value through a handle type (std::unique_ptr<T>), or give it an alignment
    // of at most 16.
    static_assert(alignof(T) <= detail::max_payload_alignment,
                  "over-aligned types cannot be held in a cell");
    return true;
  }

  explicit Lazy(Handle handle) noexcept : handle_(std::move(handle)) {}

  template <class U, class Block>
  static U* payload(Block* block) noexcept {
    return reinterpret_cast<U*>(block->payload);
  }

  template <class F, class Block>
  static F* computation_of(Block* block) noexcept {
    return reinterpret_cast<F*>(block->payload + detail::computation_offset<T, F>);
  }

  template <class F>
  static void destroy_value(detail::Node* node) noexcept;
  template <class F>
  static void destroy_computation(detail::Node* node) noexcept;
  template <class F>
  static void run(detail::Node* node);

  template <class F>
  static constexpr detail::NodeOps value_ops{&destroy_value<F>, nullptr};
  template <class F>
  static constexpr detail::NodeOps deferred_ops{&destroy_computation<F>, &run<F>};

  Handle handle_;
};

namespace detail {
struct EvaluatedOperation {
  template <class T>
  Lazy<std::decay_t<T>> operator()(T&& value) const;
};
struct DeferredOperation {
  // clang-format off
  template <class Computation>
    requires std::invocable<std::decay_t<Computation>&>
  Lazy<std::decay_t<std::invoke_result_t<std::decay_t<Computation>&>>> operator()(
      Computation&& computation) const;
  // clang-format on
};
}  // namespace detail

// evaluated(value): a new evaluated cell holding value, its type deduced:
// evaluated(std::string("x")) is a Lazy<std::string>.
inline constexpr detail::EvaluatedOperation evaluated{};

// deferred(computation): a new deferred cell for computation, its value type deduced from what
// the computation yields: deferred([] { return 1L; }) is a Lazy<long>.
inline constexpr detail::DeferredOperation deferred{};

// === Implementation details follow ============================================================

template <class T>
Lazy<T> Lazy<T>::evaluated(T value) {
  static_assert(value_type_holds());
  auto* block =
      detail::new_block<detail::CellBlock<T, void>>(detail::evaluated_state, &value_ops<void>);
  if constexpr (std::is_nothrow_move_constructible_v<T>) {
    std::construct_at(payload<T>(block), std::move(value));
  } else {
    try {
      std::construct_at(payload<T>(block), std::move(value));
    } catch (...) {
      detail::delete_block(block);
      throw;
    }
  }
  return Lazy(Handle::adopt(&block->node));
}

template <class T>
template <ComputationOf<T> Computation>
Lazy<T> Lazy<T>::deferred(Computation&& computation) {
  static_assert(value_type_holds());
  using F = std::decay_t<Computation>;
  static_assert(alignof(F) <= detail::max_payload_alignment,
                "over-aligned computations cannot be held in a cell");
  // Remedy: give the computation (and everything it captures) a noexcept destructor. A cell
  // destroys its computation when it stores the value and when its last handle goes, where
  // nothing could report a failure.
  static_assert(std::is_nothrow_destructible_v<F>,
                "a cell's computation must be nothrow destructible");
  auto* block =
      detail::new_block<detail::CellBlock<T, F>>(detail::deferred_state, &deferred_ops<F>);
  try {
    std::construct_at(computation_of<F>(block), std::forward<Computation>(computation));
  } catch (...) {
    detail::delete_block(block);
    throw;
  }
  return Lazy(Handle::adopt(&block->node));
}

template <class T>
template <class F>
void Lazy<T>::destroy_value(detail::Node* node) noexcept {
  auto* block = reinterpret_cast<detail::CellBlock<T, F>*>(node);
  std::destroy_at(std::launder(payload<T>(block)));
  detail::delete_block(block);
}

template <class T>
template <class F>
void Lazy<T>::destroy_computation(detail::Node* node) noexcept {
  auto* block = reinterpret_cast<detail::CellBlock<T, F>*>(node);
  std::destroy_at(std::launder(computation_of<F>(block)));
  detail::delete_block(block);
}

// Runs the computation; on success destroys it at once and stores the value in its place. On
// failure the computation stays, untouched, for the next force. A large value, or one whose move
// may throw, lies beside the computation and is yielded straight into place, so that it never
// takes up stack and is never moved.
template <class T>
template <class F>
void Lazy<T>::run(detail::Node* node) {
  auto* block = reinterpret_cast<detail::CellBlock<T, F>*>(node);
  F* computation = std::launder(computation_of<F>(block));
  if constexpr (std::is_same_v<T, Bottom>) {
    (void)std::invoke(*computation);
    std::terminate();  // unreachable: no computation can yield a Bottom
  } else if constexpr (detail::value_beside_computation<T, F>) {
    ::new (static_cast<void*>(payload<T>(block))) T(std::invoke(*computation));
    std::destroy_at(computation);
    node->ops = &value_ops<F>;
  } else {
    T value = std::invoke(*computation);
    std::destroy_at(computation);
    std::construct_at(payload<T>(block), std::move(value));
    node->ops = &value_ops<F>;
  }
}

namespace detail {

// Runs steps() and returns what it yields as a value of its own: copied out where steps() lends
// a reference into something that may die before the caller uses it (a temporary handle or
// argument). Steps into Bottom can only throw, so for them nothing is ever copied.
template <class R, class Steps>
R copy_out(Steps&& steps) {
  if constexpr (std::is_same_v<R, Bottom>) {
    (void)steps();
    std::terminate();  // unreachable: no Bottom exists
  } else {
    return steps();
  }
}

template <class T>
Lazy<std::decay_t<T>> EvaluatedOperation::operator()(T&& value) const {
  return Lazy<std::decay_t<T>>::evaluated(std::forward<T>(value));
}

// clang-format off
template <class Computation>
  requires std::invocable<std::decay_t<Computation>&>
Lazy<std::decay_t<std::invoke_result_t<std::decay_t<Computation>&>>> DeferredOperation::operator()(
    Computation&& computation) const {
  // clang-format on
  using T = std::decay_t<std::invoke_result_t<std::decay_t<Computation>&>>;
  return Lazy<T>::deferred(std::forward<Computation>(computation));
}

}  // namespace detail
}  // namespace PropositionalLogic
