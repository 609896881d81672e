// Fn<A, B>: a shared, immutable function value from A to B (an implication), and the deferred
// application of a function cell to an argument cell.
//
// A call takes its argument as the cell it is, Lazy<A>, without forcing it; whether and when the
// argument is forced is up to the function's own steps. Calls are not remembered: every call runs
// the steps again; only cells store results. A handle is one pointer, and copies share the
// function; same_function tells whether two handles are the very same function value.
//
// Every operation of the library is also a constant function value: it converts to the Fn of
// given types, and for the same types that Fn is always the same immortal object, built at compile
// time and never counted or destroyed.
#pragma once

#include <kestrane/logic/lazy.hpp>

namespace PropositionalLogic {

class Bottom;

namespace detail {

template <class A, class B>
struct FnNode {
  Node node;
  B (*call)(const FnNode*, const Lazy<A>&);
};

template <class A, class B, class F>
struct FnBlock : FnNode<A, B> {
  static_assert(alignof(F) <= max_payload_alignment,
                "over-aligned function bodies cannot be held in a function value");

  static void* operator new(std::size_t size) { return allocate_block(size); }
  static void operator delete(void* block, std::size_t size) noexcept { free_block(block, size); }

  F body;
};

// Calls body(x) with enough stack under it. A call into Bottom never returns.
template <class B, class F, class A>
B call_body(const F& body, const Lazy<A>& x) {
  if (stack_is_short()) [[unlikely]] {
    if constexpr (std::is_same_v<B, Bottom>) {
      auto run = [&] { (void)body(x); };
      with_stack<void>(run);
      std::terminate();  // unreachable: no call can yield a Bottom
    } else {
      auto run = [&]() -> B { return body(x); };
      return with_stack<B>(run);
    }
  }
  return body(x);
}

template <class A, class B, class F>
B call_block(const FnNode<A, B>* head, const Lazy<A>& x) {
  return call_body<B>(static_cast<const FnBlock<A, B, F>*>(head)->body, x);
}

template <class A, class B, class F>
void destroy_block(Node* node) noexcept {
  delete static_cast<FnBlock<A, B, F>*>(reinterpret_cast<FnNode<A, B>*>(node));
}

template <class A, class B, class F>
inline constexpr NodeOps fn_block_ops{&destroy_block<A, B, F>, nullptr};

template <class A, class B>
B call_empty(const FnNode<A, B>*, const Lazy<A>&) {
  throw_empty_handle();
}

// What a moved-from Fn<A, B> designates: a constant whose call throws empty_handle_error.
template <class A, class B>
inline constinit FnNode<A, B> empty_function{Node(evaluated_state, nullptr), &call_empty<A, B>};

}  // namespace detail

// A callable that can serve as the body of an Fn<A, B>: called (const) with the argument cell, it
// yields a B, or something convertible to B. Yielding exactly B is accepted on its own because
// convertible_to also demands a move, which Bottom refuses: a refutation's body is declared to
// yield Bottom and can only end by throwing.
template <class F, class A, class B>
concept FunctionBody =
    std::invocable<const F&, const Lazy<A>&> &&
    (std::same_as<std::invoke_result_t<const F&, const Lazy<A>&>, B> ||
     std::convertible_to<std::invoke_result_t<const F&, const Lazy<A>&>, B>);

template <class A, class B>
class Fn {
 public:
  using argument_type = A;
  using result_type = B;

  // A new function value whose steps are `body`, stored inside it with whatever it captures.
  template <class F>
    requires(!std::same_as<std::decay_t<F>, Fn>) && FunctionBody<std::decay_t<F>, A, B>
  explicit Fn(F&& body)
      : bits_(reinterpret_cast<std::uintptr_t>(static_cast<detail::FnNode<A, B>*>(
            new detail::FnBlock<A, B, std::decay_t<F>>{
                {detail::Node(detail::evaluated_state,
                              &detail::fn_block_ops<A, B, std::decay_t<F>>),
                 &detail::call_block<A, B, std::decay_t<F>>},
                std::forward<F>(body)}))) {}

  Fn(const Fn& other) noexcept : bits_(other.bits_) {
    if (!is_constant()) detail::retain(&node()->node);
  }
  Fn(Fn&& other) noexcept : bits_(std::exchange(other.bits_, empty_bits())) {}
  Fn& operator=(const Fn& other) noexcept {
    Fn(other).swap(*this);
    return *this;
  }
  Fn& operator=(Fn&& other) noexcept {
    Fn(std::move(other)).swap(*this);
    return *this;
  }
  ~Fn() {
    if (!is_constant()) detail::release(&node()->node);
  }

  void swap(Fn& other) noexcept { std::swap(bits_, other.bits_); }

  // Runs the function's steps with x, passed on unforced. Calling an empty (moved-from) handle
  // throws empty_handle_error.
  B operator()(const Lazy<A>& x) const {
    const detail::FnNode<A, B>* n = node();
    return n->call(n, x);
  }

  // Whether both handles designate the very same function value.
  bool same_function(const Fn& other) const noexcept { return node() == other.node(); }

  // Whether this handle is empty (moved from).
  bool empty() const noexcept;

  // A handle on an immortal function node (a library constant): never counted, never destroyed.
  static Fn constant(const detail::FnNode<A, B>& node) noexcept {
    return Fn(reinterpret_cast<std::uintptr_t>(&node) | constant_tag);
  }

 private:
  static constexpr std::uintptr_t constant_tag = 1;

  explicit Fn(std::uintptr_t bits) noexcept : bits_(bits) {}
  static std::uintptr_t empty_bits() noexcept;

  bool is_constant() const noexcept { return (bits_ & constant_tag) != 0; }
  detail::FnNode<A, B>* node() const noexcept {
    return reinterpret_cast<detail::FnNode<A, B>*>(bits_ & ~constant_tag);
  }

  std::uintptr_t bits_;  // the node's address, tagged when the node is a constant
};

// Not<A>: the negation of A, a refutation: a function value from A into Bottom.
template <class A>
using Not = Fn<A, Bottom>;


template <class A, class B>
bool Fn<A, B>::empty() const noexcept {
  return node() == &detail::empty_function<A, B>;
}

template <class A, class B>
std::uintptr_t Fn<A, B>::empty_bits() noexcept {
  return reinterpret_cast<std::uintptr_t>(&detail::empty_function<A, B>) | constant_tag;
}

// deferred_application(f, x): a new deferred Lazy<B> that, when first forced, forces f to its
// function value and calls it once with x, passed unforced. Building it forces nothing.
inline constexpr struct {
  template <class A, class B>
  Lazy<B> operator()(Lazy<Fn<A, B>> f, Lazy<A> x) const {
    return Lazy<B>::deferred([f = std::move(f), x = std::move(x)] { return f.force()(x); });
  }
} deferred_application{};

// --- Library constants ---------------------------------------------------------------------------

namespace detail {

template <class Op, class A, class B>
B call_constant(const FnNode<A, B>*, const Lazy<A>& x) {
  return call_body<B>([](const Lazy<A>& argument) { return B(Op{}(argument)); }, x);
}

// The one immortal function node of operation Op at the types A -> B.
template <class Op, class A, class B>
inline constinit FnNode<A, B> constant_node{Node(evaluated_state, nullptr),
                                            &call_constant<Op, A, B>};

// Base of the library's operations of one argument: the operation converts to Fn<A, B> wherever
// calling it with a Lazy<A> yields exactly a B.
template <class Op>
struct Constant {
  template <class A, class B>
    requires std::same_as<std::invoke_result_t<const Op&, const Lazy<A>&>, B>
  operator Fn<A, B>() const noexcept {
    return Fn<A, B>::constant(constant_node<Op, A, B>);
  }
};

// Base of the operations whose first step forces their argument: given a cell, they force it and
// go on with its value, so they accept the value in outermost form just as well.
template <class Op>
struct ForcingOperation : Constant<Op> {
  template <class T>
    requires std::invocable<const Op&, const T&>
  std::invoke_result_t<const Op&, const T&> operator()(const Lazy<T>& argument) const {
    return static_cast<const Op&>(*this)(argument.force());
  }
};

// An operation of two arguments with its first argument supplied: a function value that holds
// the first argument's cell and runs the operation's steps only when the second one arrives.
template <class Op, class A>
class Partial {
 public:
  explicit Partial(Lazy<A> first) noexcept : first_(std::move(first)) {}

  template <class B>
    requires std::invocable<const Op&, const Lazy<A>&, const Lazy<B>&>
  auto operator()(const Lazy<B>& second) const {
    return Op{}(first_, second);
  }

  template <class B, class R>
    requires std::same_as<std::invoke_result_t<const Op&, const Lazy<A>&, const Lazy<B>&>, R>
  operator Fn<B, R>() const {
    return Fn<B, R>(*this);
  }

  const Lazy<A>& first() const noexcept { return first_; }

 private:
  Lazy<A> first_;
};

// Base of the library's operations of two arguments: as a function value, Fn<A, Fn<B, R>>.
template <class Op>
struct BinaryConstant {
  template <class A, class B, class R>
    requires std::same_as<std::invoke_result_t<const Op&, const Lazy<A>&, const Lazy<B>&>, R>
  operator Fn<A, Fn<B, R>>() const noexcept {
    return Fn<A, Fn<B, R>>::constant(constant_node<Op, A, Fn<B, R>>);
  }

 protected:
  template <class A>
  static Partial<Op, A> supply_first(const Lazy<A>& first) noexcept {
    return Partial<Op, A>(first);
  }
};

}  // namespace detail
}  // namespace PropositionalLogic
