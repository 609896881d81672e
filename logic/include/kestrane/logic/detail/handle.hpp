// The counted handle that Lazy and Fn are made of: one word, the address of a node of the
// kernel's heap (a cell or a function value), that keeps the node alive by counting it.
//
// A handle's word is never null. It designates one of:
//  - a counted node: built by the library, destroyed by the release of its last handle; while a
//    handle on it exists, its count is at least 1;
//  - an immortal node, whose count is 0 and stays 0: never counted, never destroyed, shared by
//    every thread without writing to it. It is either the sentinel of an empty handle (its state
//    is `empty_state`; it says which kind of handle it stands for and how the handle became
//    empty) or, for function values, a library constant.
// Code compiled for a shared object makes immortal nodes on first use in memory that is never
// freed (see runtime.hpp), never in its own image, since the object that left a handle on one may
// be unloaded before the handle goes; code compiled for a program keeps them in the program's
// image, built at compile time (KESTRANE_IMMORTAL_NODES_IN_IMAGE). Whether a node is counted, empty
// or a constant is a property of the node itself, never a comparison with one address: each copy of
// the runtime makes sentinels of its own, and each shared object that hides its symbols makes
// function nodes of its own, so every object must recognise the others' as well as its own. Copying
// and releasing read the count where they would count anyway (the node's control word), and the
// word needs no masking, so forcing an evaluated cell stays one load of the word, one acquire load
// and a branch. Making an empty handle in a program writes a constant address; in a shared object
// it reads the address that the object keeps for the sentinel.
//
// Using a sentinel (forcing a cell, calling a function) reports the empty handle, so the fast
// paths of force and call need no test for emptiness.
//
// Nothing here is part of the public interface; <kestrane/PropositionalLogic.hpp> is.
#pragma once

#include <kestrane/logic/detail/runtime.hpp>

#include <concepts>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

namespace PropositionalLogic::detail {

// --- Counting --------------------------------------------------------------------------------

// A new handle on `node`: counted unless the node is immortal. Whoever copies holds a handle on
// the node, so a counted node's count cannot drop to 0 meanwhile.
inline void retain(Node* node) noexcept {
  if ((node->control.load(std::memory_order_relaxed) >> handle_shift) != 0) {
    node->control.fetch_add(one_handle, std::memory_order_relaxed);
  }
}

inline void release(Node* node) noexcept {
  // A count of one is the caller's own handle: no other thread can take a handle on the node any
  // more, so the last release needs no read-modify-write. A count of 0 is an immortal node.
  const std::uint64_t count = node->control.load(std::memory_order_acquire) >> handle_shift;
  if (count == 0) return;
  if (count == 1 ||
      (node->control.fetch_sub(one_handle, std::memory_order_acq_rel) >> handle_shift) == 1) {
    destroy_unreferenced(node);
  }
}

// What a handle can designate: a Node, or a standard-layout struct whose first member `node` is
// its Node, so that the two share one address.
// clang-format off
template <class Target>
concept HandleTarget = std::same_as<Target, Node> || (std::is_standard_layout_v<Target> && requires {
  requires std::same_as<decltype(Target::node), Node>;
});
// clang-format on

// A handle on nodes of type Target. Sentinels names the immortal nodes that empty handles
// designate: `made_empty()` for a default-constructed handle, `moved_from()` for one left behind
// by a move.
template <HandleTarget Target, class Sentinels>
class CountedHandle {
 public:
  // The empty handle.
  CountedHandle() noexcept : node_(immortal(Sentinels::made_empty())) {}

  // Takes over the one count that a freshly built node starts with.
  static CountedHandle adopt(Target* fresh) noexcept { return CountedHandle(fresh); }

  // A handle on an immortal node (a library constant): never counted, never destroyed.
  static CountedHandle on_immortal(const Target& node) noexcept {
    return CountedHandle(immortal(node));
  }

  CountedHandle(const CountedHandle& other) noexcept : node_(other.node_) { retain(base()); }
  CountedHandle(CountedHandle&& other) noexcept
      : node_(std::exchange(other.node_, immortal(Sentinels::moved_from()))) {}
  CountedHandle& operator=(const CountedHandle& other) noexcept {
    CountedHandle(other).swap(*this);
    return *this;
  }
  CountedHandle& operator=(CountedHandle&& other) noexcept {
    CountedHandle(std::move(other)).swap(*this);
    return *this;
  }
  ~CountedHandle() { release(base()); }

  void swap(CountedHandle& other) noexcept { std::swap(node_, other.node_); }

  // The designated node.
  Target* get() const noexcept { return node_; }

  // Whether the node is an empty handle's sentinel, whichever object made it.
  bool empty() const noexcept {
    return static_cast<std::uint32_t>(base()->control.load(std::memory_order_relaxed)) ==
           empty_state;
  }
  // Whether the node is a library constant, whichever object made it.
  bool is_constant() const noexcept {
    return (base()->control.load(std::memory_order_relaxed) >> handle_shift) == 0 && !empty();
  }
  bool same_node(const CountedHandle& other) const noexcept { return node_ == other.node_; }

 private:
  explicit CountedHandle(Target* node) noexcept : node_(node) {}

  // Immortal nodes are never written; the handle's pointer is non-const only for counted ones.
  static Target* immortal(const Target& node) noexcept { return const_cast<Target*>(&node); }

  // The node header: the target's first member, at the same address. g++ 12 at -O3 takes a handle
  // inside a std::variant being destroyed for one that may be uninitialised (the variant's
  // valueless path, which a Lazy never takes, since its moves do not throw): that warning is
  // silenced here, where every handle reads its node, and nowhere else.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  Node* base() const noexcept { return reinterpret_cast<Node*>(node_); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

  Target* node_;
};

// --- Empty handles -----------------------------------------------------------------------------

// The text of type T's name, as the compiler spells it ("int", "std::vector<long int>"), read at
// compile time from the name of a function instantiated for T. Works for incomplete types.
template <class T>
constexpr std::string_view type_name() noexcept {
  constexpr std::string_view signature = __PRETTY_FUNCTION__;
  constexpr std::string_view marker = "T = ";
  constexpr std::size_t start = signature.find(marker) + marker.size();
  // g++ follows T's name with "; " and further names; clang closes the list with "]".
  constexpr std::size_t semicolon = signature.find("; ", start);
  constexpr std::size_t end =
      semicolon != std::string_view::npos ? semicolon : signature.rfind(']');
  return signature.substr(start, end - start);
}

// What every empty Lazy<T> handle designates, one per cause: a node whose state is neither
// evaluated nor deferred, so that the slow path of force reports the empty handle, followed by
// what the report says. The runtime makes them (see empty_cell_sentinel).
struct EmptyCell {
  Node node;
  EmptyHandle what;
};

#if KESTRANE_IMMORTAL_NODES_IN_IMAGE
template <class T, EmptyCause cause>
inline constinit EmptyCell empty_cell{Node(Immortal{}, empty_state),
                                      {EmptyKind::cell, cause, type_name<T>(), {}}};

template <class T, EmptyCause cause>
const Node& empty_cell_node() noexcept {
  return empty_cell<T, cause>.node;
}
#else
// A shared object asks the runtime once for each sentinel, and keeps its address.
template <class T, EmptyCause cause>
const Node& empty_cell_node() noexcept {
  static const Node& sentinel = empty_cell_sentinel(cause, type_name<T>());
  return sentinel;
}
#endif

template <class T>
struct EmptyCells {
  static const Node& made_empty() noexcept {
    return empty_cell_node<T, EmptyCause::default_constructed>();
  }
  static const Node& moved_from() noexcept { return empty_cell_node<T, EmptyCause::moved_from>(); }
};

}  // namespace PropositionalLogic::detail
