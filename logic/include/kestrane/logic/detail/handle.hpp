// The counted handle that Lazy and Fn are made of: one word that designates a node of the
// kernel's heap (a cell or a function value) and keeps it alive by counting it.
//
// A handle's word is never null. It designates one of:
//  - a counted node: built by the library, destroyed by the release of its last handle;
//  - the empty node of its kind: an immortal sentinel, the target of every default-constructed or
//    moved-from handle. Using it (forcing a cell, calling a function) reports the empty handle,
//    so the fast paths of force and call need no test for null; its state is `empty_state`;
//  - a library constant, for kinds that have constants (function values): an immortal node built
//    at compile time. Its word carries `constant_tag`, so that copies never touch the node.
// Handles count counted nodes only; the empty node and constants are never counted, never
// destroyed, and shared by every thread without writing to them.
//
// Nothing here is part of the public interface; <kestrane/PropositionalLogic.hpp> is.
#pragma once

#include <kestrane/logic/detail/runtime.hpp>

#include <concepts>
#include <cstdint>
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

// Whether a kind of handle may designate library constants. A kind without constants never sets
// the tag, so its word is the node's address as it stands and force reads it without masking.
enum class Constants : bool { none, tagged };

// What a handle can designate: a Node, or a standard-layout struct whose first member `node` is
// its Node, so that the two share one address.
// clang-format off
template <class Target>
concept HandleTarget = std::same_as<Target, Node> || (std::is_standard_layout_v<Target> && requires {
  requires std::same_as<decltype(Target::node), Node>;
});
// clang-format on

// A handle on nodes of type Target whose empty handle designates empty_node.
template <HandleTarget Target, Target& empty_node, Constants constants>
class CountedHandle {
 public:
  // The empty handle.
  CountedHandle() noexcept : word_(address_of(empty_node)) {}

  // Takes over the one count that a freshly built node starts with.
  static CountedHandle adopt(Target* fresh) noexcept { return CountedHandle(address_of(*fresh)); }

  // A handle on an immortal library constant: never counted, never destroyed.
  static CountedHandle constant(const Target& node) noexcept
      // clang-format off
    requires(constants == Constants::tagged)
  {
    // clang-format on
    return CountedHandle(address_of(node) | constant_tag);
  }

  CountedHandle(const CountedHandle& other) noexcept : word_(other.word_) {
    if (counted()) retain(base());
  }
  CountedHandle(CountedHandle&& other) noexcept
      : word_(std::exchange(other.word_, address_of(empty_node))) {}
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

  // The designated node: for a kind without constants, the word itself.
  Target* get() const noexcept {
    if constexpr (constants == Constants::tagged) {
      return reinterpret_cast<Target*>(word_ & ~constant_tag);
    } else {
      return reinterpret_cast<Target*>(word_);
    }
  }

  bool empty() const noexcept { return word_ == address_of(empty_node); }
  bool is_constant() const noexcept
      // clang-format off
    requires(constants == Constants::tagged)
  {
    // clang-format on
    return (word_ & constant_tag) != 0;
  }
  bool same_node(const CountedHandle& other) const noexcept { return get() == other.get(); }

 private:
  static constexpr std::uintptr_t constant_tag = 1;
  static_assert(alignof(Target) > constant_tag, "the tag lives in the address's low bit");

  explicit CountedHandle(std::uintptr_t word) noexcept : word_(word) {}

  static std::uintptr_t address_of(const Target& node) noexcept {
    return reinterpret_cast<std::uintptr_t>(&node);
  }

  bool counted() const noexcept {
    if constexpr (constants == Constants::tagged) {
      if ((word_ & constant_tag) != 0) return false;
    }
    return word_ != address_of(empty_node);
  }

  // The node header of a counted target: its first member, at the same address.
  Node* base() const noexcept { return reinterpret_cast<Node*>(word_); }

  std::uintptr_t word_;
};

// --- The empty cell --------------------------------------------------------------------------

// What every empty Lazy handle designates. Its state is neither evaluated nor deferred, so the
// slow path of force reports the empty handle. Handles never count it; should one built
// elsewhere ever count it, its count starts too high to reach zero and destroying it does nothing.
inline constexpr NodeOps empty_cell_ops{[](Node*) noexcept {}, nullptr};
inline constinit Node empty_cell{(std::uint64_t{1} << 62) | empty_state, &empty_cell_ops, nullptr};

}  // namespace PropositionalLogic::detail
