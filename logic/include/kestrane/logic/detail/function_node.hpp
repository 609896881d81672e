// The memory of a function value: the node every Fn<A, B> handle designates, the block that
// holds a body built at run time, the empty function and the immortal nodes of the library's
// constants.
//
// A function node is a Node (state `evaluated`, or `empty_state` for the empty function) followed
// by the entry point that runs a call. A call goes through that pointer without any test, so
// the empty function's entry point is what reports the empty handle.
//
// Nothing here is part of the public interface; <kestrane/PropositionalLogic.hpp> is.
#pragma once

#include <kestrane/logic/detail/handle.hpp>

#include <exception>
#include <string_view>
#include <type_traits>

namespace PropositionalLogic {

template <class T>
class Lazy;
class Bottom;

namespace detail {

template <class A, class B>
struct FnNode {
  Node node;
  B (*call)(const FnNode*, const Lazy<A>&);
};

// A function value built at run time: its node, then its body with whatever the body captured.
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

// What every empty Fn<A, B> handle designates, one per cause: an immortal node whose call throws
// empty_handle_error, followed by what the error says.
template <class A, class B>
struct EmptyFunction {
  FnNode<A, B> function;
  EmptyHandle what;
};

template <class A, class B>
B call_empty(const FnNode<A, B>* node, const Lazy<A>&) {
  throw_empty_handle(reinterpret_cast<const EmptyFunction<A, B>*>(node)->what);
}

// This object's sentinel of the empty Fn<A, B> handles with this cause: its entry point is this
// object's code. A program keeps it in its image; a shared object builds it once, in memory that
// is never freed (see runtime.hpp).
#if KESTRANE_IMMORTAL_NODES_IN_IMAGE
template <class A, class B, EmptyCause cause>
inline constinit EmptyFunction<A, B> empty_function_node{
    {Node(Immortal{}, empty_state), &call_empty<A, B>},
    {EmptyKind::function, cause, type_name<A>(), type_name<B>()}};

template <class A, class B, EmptyCause cause>
const FnNode<A, B>& empty_function() noexcept {
  return empty_function_node<A, B, cause>.function;
}
#else
template <class A, class B, EmptyCause cause>
const FnNode<A, B>& empty_function() noexcept {
  static const FnNode<A, B>& sentinel =
      (::new (allocate_immortal(sizeof(EmptyFunction<A, B>)))
           EmptyFunction<A, B>{{Node(Immortal{}, empty_state), &call_empty<A, B>},
                               {EmptyKind::function, cause, immortal_text(type_name<A>()),
                                immortal_text(type_name<B>())}})
          ->function;
  return sentinel;
}
#endif

template <class A, class B>
struct EmptyFunctions {
  static const FnNode<A, B>& made_empty() noexcept {
    return empty_function<A, B, EmptyCause::default_constructed>();
  }
  static const FnNode<A, B>& moved_from() noexcept {
    return empty_function<A, B, EmptyCause::moved_from>();
  }
};

// A library operation Op as a function value from A to B: its steps, run on the argument cell.
// Steps that lend a reference into the argument give a copy, since a call yields its own B.
template <class Op, class A, class B>
B call_constant(const FnNode<A, B>*, const Lazy<A>& x) {
  return call_body<B>(
      [](const Lazy<A>& argument) -> B {
        if constexpr (std::is_same_v<B, Bottom>) {
          (void)Op{}(argument);
          std::terminate();  // unreachable: no call can yield a Bottom
        } else {
          return Op{}(argument);
        }
      },
      x);
}

// The immortal node of a library constant: a function node that also knows the operation's name.
template <class A, class B>
struct ConstantNode {
  FnNode<A, B> function;
  std::string_view name;
};

// This object's immortal function node of operation Op at the types A -> B: in a program's
// image, or built once by a shared object in memory that is never freed (see runtime.hpp).
#if KESTRANE_IMMORTAL_NODES_IN_IMAGE
template <class Op, class A, class B>
inline constinit ConstantNode<A, B> constant_node_in_image{
    {Node(Immortal{}, evaluated_state), &call_constant<Op, A, B>}, Op::name};

template <class Op, class A, class B>
const ConstantNode<A, B>& constant_node() noexcept {
  return constant_node_in_image<Op, A, B>;
}
#else
template <class Op, class A, class B>
const ConstantNode<A, B>& constant_node() noexcept {
  static const ConstantNode<A, B>& node =
      *::new (allocate_immortal(sizeof(ConstantNode<A, B>))) ConstantNode<A, B>{
          {Node(Immortal{}, evaluated_state), &call_constant<Op, A, B>}, immortal_text(Op::name)};
  return node;
}
#endif

}  // namespace detail
}  // namespace PropositionalLogic
