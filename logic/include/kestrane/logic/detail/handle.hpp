// The counted handle that Lazy and Fn are made of: one word that designates a node of the
// kernel's heap (a cell or a function value) and keeps it alive by counting it.
//
// A handle's word is the address of a node, never null, with its low bit (`immortal_tag`) telling
// whether handles count the node:
//  - clear: a counted node, built by the library and destroyed by the release of its last handle;
//  - set: an immortal node, never counted, never destroyed, shared by every thread without
//    writing to it. It is either the sentinel of an empty handle (its state is `empty_state`; it
//    says which kind of handle it stands for and how the handle became empty) or, for function
//    values, a library constant built at compile time.
// Emptiness is thus a property of the word and of the node it designates, never a comparison with
// one address: the sentinels and constants are inline variables of the headers, of which every
// shared object that hides its symbols (or carries the static kernel) has copies of its own, and
// a handle from any of them is recognised as empty, or as immortal, by every other.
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

inline void retain(Node* node) noexcept {
  node->control.fetch_add(one_handle, std::memory_order_relaxed);
}

inline void release(Node* node) noexcept {
  // A count of one is the caller's own handle: no other thread can take a handle on the node any
  // more, so the last release needs no read-modify-write.
  if ((node->control.load(std::memory_order_acquire) >> 32) == 1 ||
      (node->control.fetch_sub(one_handle, std::memory_order_acq_rel) >> 32) == 1) {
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
  CountedHandle() noexcept : word_(immortal_word(Sentinels::made_empty())) {}

  // Takes over the one count that a freshly built node starts with.
  static CountedHandle adopt(Target* fresh) noexcept { return CountedHandle(address_of(*fresh)); }

  // A handle on an immortal node (a library constant): never counted, never destroyed.
  static CountedHandle immortal(const Target& node) noexcept {
    return CountedHandle(immortal_word(node));
  }

  CountedHandle(const CountedHandle& other) noexcept : word_(other.word_) {
    if (counted()) retain(base());
  }
  CountedHandle(CountedHandle&& other) noexcept
      : word_(std::exchange(other.word_, immortal_word(Sentinels::moved_from()))) {}
  CountedHandle& operator=(const CountedHandle& other) noexcept {
    CountedHandle(other).swap(*this);
    return *this;
  }
  CountedHandle& operator=(CountedHandle&& other) noexcept {
    CountedHandle(std::move(other)).swap(*this);
    return *this;
  }
  ~CountedHandle() {
    if (counted()) release(base());
  }

  void swap(CountedHandle& other) noexcept { std::swap(word_, other.word_); }

  // The designated node.
  Target* get() const noexcept { return reinterpret_cast<Target*>(word_ & ~immortal_tag); }

  // Whether the node is an empty handle's sentinel, whichever object made it.
  bool empty() const noexcept {
    return !counted() &&
           static_cast<std::uint32_t>(reinterpret_cast<const Node*>(get())->control.load(
               std::memory_order_relaxed)) == empty_state;
  }
  // Whether the node is a library constant, whichever object made it.
  bool is_constant() const noexcept { return !counted() && !empty(); }
  bool same_node(const CountedHandle& other) const noexcept { return get() == other.get(); }

 private:
  static constexpr std::uintptr_t immortal_tag = 1;
  static_assert(alignof(Target) > immortal_tag, "the tag lives in the address's low bit");

  explicit CountedHandle(std::uintptr_t word) noexcept : word_(word) {}

  static std::uintptr_t address_of(const Target& node) noexcept {
    return reinterpret_cast<std::uintptr_t>(&node);
  }
  static std::uintptr_t immortal_word(const Target& node) noexcept {
    return address_of(node) | immortal_tag;
  }

  // g++ 12 takes the read of a handle inside a std::optional that was reset for one that may be
  // uninitialised (it is not: the optional's destructor never reaches it).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  bool counted() const noexcept { return (word_ & immortal_tag) == 0; }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

  // The node header of a counted target: its first member, at the same address.
  Node* base() const noexcept { return reinterpret_cast<Node*>(word_); }

  std::uintptr_t word_;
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
// what the report says.
struct EmptyCell {
  Node node;
  EmptyHandle what;
};

template <class T, EmptyCause cause>
inline constinit EmptyCell empty_cell{Node(empty_state, nullptr),
                                      {EmptyKind::cell, cause, type_name<T>(), {}}};

template <class T>
struct EmptyCells {
  static const Node& made_empty() noexcept {
    return empty_cell<T, EmptyCause::default_constructed>.node;
  }
  static const Node& moved_from() noexcept { return empty_cell<T, EmptyCause::moved_from>.node; }
};

}  // namespace PropositionalLogic::detail
