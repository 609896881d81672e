// Fn<A, B>: a shared, immutable function value from A to B (an implication), and the deferred
// application of a function cell to an argument cell.
//
// A call takes its argument as the cell it is, Lazy<A>, without forcing it; whether and when the
// argument is forced is up to the function's own steps. Calls are not remembered: every call runs
// the steps again; only cells store results. A handle is one pointer, and copies share the
// function; same_function tells whether two handles are the very same function value.
//
// Every operation of the library is also a constant function value: it converts to the Fn of
// given types, and for the same types that Fn is always the same immortal object, built on first
// use and never counted or destroyed. Supplying the first argument alone to an operation of two
// arguments (p, example1, exercise11) yields a PartialApplication, a function value that waits
// for the second.
#pragma once

#include <kestrane/logic/detail/function_node.hpp>
#include <kestrane/logic/detail/misuse.hpp>
#include <kestrane/logic/lazy.hpp>

namespace PropositionalLogic {

class Bottom;

// A callable that can serve as the body of an Fn<A, B>: called (const) with the argument cell, it
// yields a B, or something convertible to B. Yielding exactly B is accepted on its own because
// convertible_to also demands a move, which Bottom refuses: a refutation's body is declared to
// yield Bottom and can only end by throwing.
// clang-format off
template <class F, class A, class B>
concept FunctionBody =
    std::invocable<const F&, const Lazy<A>&> &&
    (std::same_as<std::invoke_result_t<const F&, const Lazy<A>&>, B> ||
     std::convertible_to<std::invoke_result_t<const F&, const Lazy<A>&>, B>);
// clang-format on

namespace detail {
template <class Op>
struct Constant;
template <class Op>
struct BinaryConstant;

// Whether T is one of the library's operations, whose function values are immortal constants.
template <class T>
concept LibraryOperation =
    std::derived_from<T, Constant<T>> || std::derived_from<T, BinaryConstant<T>>;

// Whether T is a cell type, Lazy<U> for some U.
template <class T>
inline constexpr bool is_cell = false;
template <class T>
inline constexpr bool is_cell<Lazy<T>> = true;

// Whether an argument given where a Lazy<A> is wanted is a plain value of A: not that cell type,
// not a cell of another type (refused, not taken for a value), and convertible to A.
// clang-format off
template <class Argument, class A>
concept PlainArgument = !std::same_as<std::remove_cvref_t<Argument>, Lazy<A>> &&
    (!is_cell<std::remove_cvref_t<Argument>> || is_cell<A>) && std::convertible_to<Argument, A>;
// clang-format on
}  // namespace detail

template <class A, class B>
class Fn {
 public:
  using argument_type = A;
  using result_type = B;

  // The empty handle: it designates no function, and calling it throws empty_handle_error. It is
  // what a moved-from handle is, and lets handles live in containers and default member
  // initialisers; assign a function to it before use.
  Fn() noexcept = default;

  // A new function value whose steps are `body`, stored inside it with whatever it captures. A
  // library operation is not taken for a body: it converts to its immortal constant, the same
  // one whatever the form of initialisation (Fn<A, B> f(exercise1), f{exercise1}, f = exercise1,
  // a container's emplace), since each goes through the operation's conversion.
  // clang-format off
  template <class F>
    requires(!std::same_as<std::decay_t<F>, Fn>) && (!detail::LibraryOperation<std::decay_t<F>>) &&
            FunctionBody<std::decay_t<F>, A, B>
  explicit Fn(F&& body)
      : handle_(Handle::adopt(new detail::FnBlock<A, B, std::decay_t<F>>{
            {detail::Node(detail::evaluated_state, &detail::fn_block_ops<A, B, std::decay_t<F>>),
             &detail::call_block<A, B, std::decay_t<F>>},
            std::forward<F>(body)})) {
    // clang-format on
    // Remedy: give the body (and everything it captures) a noexcept destructor. A function
    // value destroys its body when its last handle goes, where nothing could report a failure.
    static_assert(std::is_nothrow_destructible_v<std::decay_t<F>>,
                  "a function value's body must be nothrow destructible");
  }

  // What the compiler says when nothing takes the argument: a refutation's body that does not
  // yield Bottom, a body of the wrong types, a library operation of another statement. Each is
  // still no valid construction (see detail/misuse.hpp).
  // clang-format off
  template <class F>
    requires(!std::same_as<std::decay_t<F>, Fn>) && (!detail::LibraryOperation<std::decay_t<F>>) &&
            (!FunctionBody<std::decay_t<F>, A, B>) && std::same_as<B, Bottom>
  KESTRANE_MISUSE_CONSTRUCTOR(Fn, F&&,
      "a refutation Not<A> is built from a body called as body(const Lazy<A>&) const that yields "
      "Bottom: declare it -> Bottom, and end it by throwing");
  template <class F>
    requires(!std::same_as<std::decay_t<F>, Fn>) && (!detail::LibraryOperation<std::decay_t<F>>) &&
            (!FunctionBody<std::decay_t<F>, A, B>) && (!std::same_as<B, Bottom>)
  KESTRANE_MISUSE_CONSTRUCTOR(Fn, F&&,
      "Fn<A, B> is built from a body called as body(const Lazy<A>&) const that yields a B");
  template <detail::LibraryOperation Operation>
    requires(!std::is_convertible_v<const Operation&, Fn>)
  KESTRANE_MISUSE_CONSTRUCTOR(Fn, const Operation&,
      "a library operation converts to Fn<A, B> only where its statement is A -> B");
  // clang-format on

  // Copies designate the same function value; a moved-from handle is empty.
  Fn(const Fn&) noexcept = default;
  Fn(Fn&&) noexcept = default;
  Fn& operator=(const Fn&) noexcept = default;
  Fn& operator=(Fn&&) noexcept = default;
  ~Fn() = default;

  void swap(Fn& other) noexcept { handle_.swap(other.handle_); }

  // Runs the function's steps with x, passed on unforced. Calling an empty handle throws
  // empty_handle_error.
  B operator()(const Lazy<A>& x) const {
    const detail::FnNode<A, B>* node = handle_.get();
    return node->call(node, x);
  }
  // Runs the function's steps with a new evaluated cell of a plain value, as evidence takes one
  // (Pair<int, long>(1, 2L)): for an Fn<int, int> inc, inc(41) is inc(evaluated(41)). A cell of
  // another type is refused, not taken for a value.
  template <detail::PlainArgument<A> Value>
  B operator()(Value&& x) const {
    return (*this)(Lazy<A>::evaluated(std::forward<Value>(x)));
  }

  // Whether both handles designate the very same function value.
  bool same_function(const Fn& other) const noexcept { return handle_.same_node(other.handle_); }

  // Whether this handle is empty (default-constructed or moved from).
  bool empty() const noexcept { return handle_.empty(); }

  // The name of the library operation whose constant function value this is ("exercise11"), or
  // an empty view for a function value built at run time and for the empty handle.
  std::string_view constant_name() const noexcept {
    if (!handle_.is_constant()) return {};
    return reinterpret_cast<const detail::ConstantNode<A, B>*>(handle_.get())->name;
  }

  // A handle on an immortal function node (a library constant): never counted, never destroyed.
  static Fn constant(const detail::ConstantNode<A, B>& node) noexcept {
    return Fn(Handle::on_immortal(node.function));
  }

 private:
  using Handle = detail::CountedHandle<detail::FnNode<A, B>, detail::EmptyFunctions<A, B>>;

  explicit Fn(Handle handle) noexcept : handle_(std::move(handle)) {}

  Handle handle_;
};

// Not<A>: the negation of A, a refutation: a function value from A into Bottom.
template <class A>
using Not = Fn<A, Bottom>;

// PartialApplication<Operation, A>: what supplying the first argument alone to an operation of two
// arguments (p, example1, exercise11) yields. Operation is the type of the operation's constant as
// decltype names it, so that for a Lazy<int> x, p(x) is a PartialApplication<decltype(p), int>:
//
//   PartialApplication<decltype(p), int> waiting = p(x);  // forces nothing, holds x's cell
//   int value = waiting(y);                               // p(x, y): forces x, never y
//
// A function value: it holds the first argument's cell and runs the operation's steps with both
// arguments at each call, as a call with both at once does; a call returns a value of its own.
// It converts to the Fn<B, R> of every second argument B that the operation accepts.
template <class Operation, class A>
class PartialApplication {
  using Steps = std::remove_const_t<Operation>;
  template <class B>
  using Result =
      std::remove_cvref_t<std::invoke_result_t<const Steps&, const Lazy<A>&, const Lazy<B>&>>;

 public:
  explicit PartialApplication(Lazy<A> first) noexcept : first_(std::move(first)) {}

  // clang-format off
  template <class B>
    requires std::invocable<const Steps&, const Lazy<A>&, const Lazy<B>&>
  Result<B> operator()(const Lazy<B>& second) const {
    // clang-format on
    return detail::copy_out<Result<B>>([&]() -> decltype(auto) { return Steps{}(first_, second); });
  }
  // The second argument as a plain value, which becomes a new evaluated cell, its type deduced:
  // p(x)(2L) is p(x)(evaluated(2L)).
  // clang-format off
  template <class Value>
    requires(!detail::is_cell<std::remove_cvref_t<Value>>) &&
            std::invocable<const Steps&, const Lazy<A>&, const Lazy<std::decay_t<Value>>&>
  Result<std::decay_t<Value>> operator()(Value&& second) const {
    // clang-format on
    return (*this)(Lazy<std::decay_t<Value>>::evaluated(std::forward<Value>(second)));
  }

  // clang-format off
  template <class B, class R>
    requires std::invocable<const Steps&, const Lazy<A>&, const Lazy<B>&> &&
             std::same_as<Result<B>, R>
  operator Fn<B, R>() const {  // NOLINT(google-explicit-constructor): it is a function value
    // clang-format on
    return Fn<B, R>(*this);
  }

  // The first argument's cell, as supplied: unforced until a call needs it. Lent by a named
  // function value, returned as a handle of its own by a temporary one (see evidence.hpp).
  const Lazy<A>& first() const& noexcept { return first_; }
  Lazy<A> first() && noexcept { return std::move(first_); }
  Lazy<A> first() const&& noexcept { return first_; }

 private:
  Lazy<A> first_;
};

namespace detail {
struct DeferredApplicationOperation {
  template <class A, class B>
  Lazy<B> operator()(Lazy<Fn<A, B>> f, Lazy<A> x) const;
  // clang-format off
  template <class A, class B, class X>
    requires PlainArgument<X, A> || std::same_as<std::remove_cvref_t<X>, Lazy<A>>
  Lazy<B> operator()(const Fn<A, B>& f, X&& x) const {
    // clang-format on
    return (*this)(Lazy<Fn<A, B>>::evaluated(f), cell_of<A>(std::forward<X>(x)));
  }
  template <class A, class B, PlainArgument<A> X>
  Lazy<B> operator()(Lazy<Fn<A, B>> f, X&& x) const {
    return (*this)(std::move(f), Lazy<A>::evaluated(std::forward<X>(x)));
  }

 private:
  template <class A, class X>
  static Lazy<A> cell_of(X&& x) {
    if constexpr (std::same_as<std::remove_cvref_t<X>, Lazy<A>>) {
      return std::forward<X>(x);
    } else {
      return Lazy<A>::evaluated(std::forward<X>(x));
    }
  }
};
}  // namespace detail

// deferred_application(f, x): a new deferred Lazy<B> that, when first forced, forces f to its
// function value and calls it once with x, passed unforced. Building it forces nothing. f is a
// Lazy<Fn<A, B>> or a function value, x a Lazy<A> or a plain value of A; a plain value stands for
// a new evaluated cell of it.
inline constexpr detail::DeferredApplicationOperation deferred_application{};

// === Implementation details follow ============================================================

namespace detail {

template <class A, class B>
Lazy<B> DeferredApplicationOperation::operator()(Lazy<Fn<A, B>> f, Lazy<A> x) const {
  return Lazy<B>::deferred([f = std::move(f), x = std::move(x)] { return f.force()(x); });
}

// --- Bases of the library's operations ---------------------------------------------------------
//
// How to add an operation (a theorem, say): a struct in namespace detail, named for it
// (Exercise5Operation), that derives from one of the bases below with itself as Op; and its public
// name, an `inline constexpr` instance of it, whose comment states the theorem and what it forces.
//
//   base              for an operation that                         it writes
//   ForcingOperation  takes one argument and first forces it        static on_value(const T&)
//                     (derive, example2, lem)
//   Constant          takes one argument and decides itself what    its own operator(), taking
//                     to force, and when (Proof, exercise7)         at least a const Lazy<A>&
//   BinaryConstant    takes two arguments (p, example1, exercise11)  the overloads below
//
// - `static constexpr std::string_view name`, in every operation: the name that its constant
//   function value reports (Fn::constant_name) and that show prints.
// - ForcingOperation: the steps are `static R on_value(const T&)` on the argument's value, one
//   overload per shape of argument it proves from; `using ForcingOperation::operator();` brings
//   in the calls with the value or a cell of it, named or temporary. Steps may return a reference
//   into the value (derive lends the box's content); given a temporary, the base returns a copy.
// - BinaryConstant: operator()(const Lazy<A>& x, const Lazy<B>& y); if it lends from x (p,
//   exercise11), also operator()(const Lazy<A>&& x, const Lazy<B>& y), which returns a value of
//   its own, copied out of the temporary x with copy_out (requires CopiesOutOfCell); and
//   operator()(const Lazy<A>& x), returning supply_first(x): the function value that waits for y.
// - In each: a last overload, declared with KESTRANE_MISUSE (detail/misuse.hpp), for every other
//   argument list, saying what the operation wants; and a case for it in the compile-fail tests.

// Base of the library's operations of one argument: the operation converts to Fn<A, B> wherever
// calling it with a Lazy<A> yields a B (or lends one).
template <class Op>
struct Constant {
  // clang-format off
  template <class A, class B>
    requires std::same_as<std::remove_cvref_t<std::invoke_result_t<const Op&, const Lazy<A>&>>, B>
  operator Fn<A, B>() const noexcept {
    // clang-format on
    return Fn<A, B>::constant(constant_node<Op, A, B>());
  }
};

// Whether Op's steps accept a value of type T: Op states them as a static member
// `on_value(const T&)`.
template <class T, class Op>
concept ValueOf = requires(const T& value) {
  Op::on_value(value);
};

// Whether evidence of A can be copied out of a cell that dies with the call (evidence of Bottom
// never needs to be: none exists).
template <class A>
concept CopiesOutOfCell = std::copy_constructible<A> || std::same_as<A, Bottom>;

// Whether arguments are what an operation of two arguments that takes any cells takes (p): one
// cell, or two.
template <class... Arguments>
concept CellArguments = (sizeof...(Arguments) == 1 || sizeof...(Arguments) == 2) &&
                        (is_cell<std::remove_cvref_t<Arguments>> && ...);

// What an argument of a forcing operation stands for: T for a cell of T, itself otherwise.
template <class Argument>
struct Forced {
  using type = Argument;
};
template <class T>
struct Forced<Lazy<T>> {
  using type = T;
};

// Whether Op takes these arguments: one value of a shape its steps accept, or a cell of one.
template <class Op, class... Arguments>
concept TakesOne = sizeof...(Arguments) == 1 &&
                   (ValueOf<typename Forced<std::remove_cvref_t<Arguments>>::type, Op> && ...);

// Whether Op's steps, given a temporary T, can return a value of their own: they build one, or
// they lend evidence that can be copied out (evidence of Bottom never needs to be).
// clang-format off
template <class T, class Op>
concept CopiesOut =
    !std::is_reference_v<decltype(Op::on_value(std::declval<const T&>()))> ||
    std::copy_constructible<std::remove_cvref_t<decltype(Op::on_value(std::declval<const T&>()))>> ||
    std::same_as<std::remove_cvref_t<decltype(Op::on_value(std::declval<const T&>()))>, Bottom>;
// clang-format on

// Base of the operations whose first step forces their argument. The operation states its steps
// on the argument's value, as `static R on_value(const T&)`; this base makes it callable with the
// value itself or with a cell holding it, which it forces first.
//
// Steps may lend a reference into their argument. It is passed on where the argument outlives the
// call (an lvalue); given a temporary, the operation returns a value of its own, copied out
// before the temporary dies.
template <class Op>
struct ForcingOperation : Constant<Op> {
  template <ValueOf<Op> T>
  decltype(auto) operator()(const T& value) const {
    return Op::on_value(value);
  }
  template <ValueOf<Op> T>
  requires CopiesOut<T, Op>
  auto operator()(const T&& value) const { return detached(value); }
  template <ValueOf<Op> T>
  decltype(auto) operator()(const Lazy<T>& cell) const {
    return Op::on_value(cell.force());
  }
  template <ValueOf<Op> T>
  requires CopiesOut<T, Op>
  auto operator()(const Lazy<T>&& cell) const { return detached(cell.force()); }

  // Evidence that cannot be copied cannot come out of a temporary: the temporary dies with the
  // call. What the compiler says instead (see detail/misuse.hpp):
  // clang-format off
  template <ValueOf<Op> T>
    requires(!CopiesOut<T, Op>)
  KESTRANE_MISUSE(
      "derive, example3 and lem copy evidence out of a temporary box or cell, and this evidence "
      "cannot be copied: give them a named one, from which they lend a const&")
  operator()(const T&&) const KESTRANE_MISUSE_DELETED;
  template <ValueOf<Op> T>
    requires(!CopiesOut<T, Op>)
  KESTRANE_MISUSE(
      "derive, example3 and lem copy evidence out of a temporary box or cell, and this evidence "
      "cannot be copied: give them a named one, from which they lend a const&")
  operator()(const Lazy<T>&&) const KESTRANE_MISUSE_DELETED;
  // clang-format on

 private:
  template <class T>
  static auto detached(const T& value) {
    using Result = decltype(Op::on_value(value));
    return copy_out<std::remove_cvref_t<Result>>(
        [&value]() -> Result { return Op::on_value(value); });
  }
};

// Base of the library's operations of two arguments: as a function value, Fn<A, Fn<B, R>>.
template <class Op>
struct BinaryConstant {
  // clang-format off
  template <class A, class B, class R>
    requires std::same_as<
        std::remove_cvref_t<std::invoke_result_t<const Op&, const Lazy<A>&, const Lazy<B>&>>, R>
  operator Fn<A, Fn<B, R>>() const noexcept {
    // clang-format on
    return Fn<A, Fn<B, R>>::constant(constant_node<Op, A, Fn<B, R>>());
  }

 protected:
  template <class A>
  static PartialApplication<const Op, A> supply_first(const Lazy<A>& first) noexcept {
    return PartialApplication<const Op, A>(first);
  }
};

}  // namespace detail
}  // namespace PropositionalLogic
