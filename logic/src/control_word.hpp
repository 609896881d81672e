// A cell's control word, whole: every bit, its three roles, the constraints that chose the layout,
// and the transitions that change it. Private to the runtime's sources. The part that the public
// inline code needs (the handle count; the deferred, evaluated and empty states) is declared in
// detail/runtime.hpp and pinned here; adding a state touches this file alone.
//
//   bits 63 .......................... 32 | 31 ............................ 2 | 1 | 0
//        handle count                     | owner field                      | low bits
//                                         |<----------- the state: the low half ---------->|
//
// A fixed state (deferred 0, evaluated 1, empty 3) has an owner field of 0 and lives in the low
// bits; a running state has its owner's id in the owner field, bit 1 set when someone sleeps on
// the word (the waiters bit) and bit 0 clear.
//
// Role 1, the handle count (high half): changed by handles (detail/handle.hpp) with fetch_add and
// fetch_sub of one_handle, never by compare-and-swap, so a transition below must never lose a
// change of the count: each one is a compare-and-swap of the whole word. An immortal node (an
// empty handle's sentinel, a library constant) keeps a count of 0.
//
// Role 2, the state (low half), which is also the futex word that waiters sleep on: on a
// little-endian machine the low half is a 32-bit word of its own at the node's address, so that
// changes of the count never wake a sleeper and a sleeper's expected value is the state alone.
//
//   state            encoding                 meaning
//   deferred         0                        holds its computation
//   evaluated        1                        holds its value; final
//   empty            3                        only ever the state of an empty handle's sentinel
//   running(t)       t << 2                   the thread with id t runs the computation
//   running(t)+wait  t << 2 | 2               ... and someone sleeps on the word
//
// The fixed states sit below bit 2 and every thread id is non-zero, so the owner field alone tells
// running from the rest, and "evaluated" is one comparison with a constant on the inline path.
// Thread ids are the kernel's (Linux: below PID_MAX_LIMIT, 2^22), or those the portable runtime
// hands out, below 2^30: every one fits the 30-bit owner field; one that would not stops the
// process (thread_ids.cpp) rather than be stored as another state.
//
// Role 3, once the last handle is gone: the whole word is the link of the releasing thread's list
// of nodes waiting to be destroyed (release.cpp). Nobody reads the state of such a node again.
//
// Transitions, each one a function below, each called from the one file named:
//
//   from            to               function        by (file)
//   deferred        running(me)      claim           a thread forces the cell (forcing.cpp)
//   running(me)     evaluated        publish         the computation yielded (forcing.cpp)
//   running(me)     deferred         publish         the computation threw; retried later
//   running(t)      running(t)+w     announce_wait   a thread is about to sleep (forcing.cpp)
//   running(t)[+w]  running(me)[+w]  take_over       in a child of fork, t is no thread of it
//                                                    (forcing.cpp)
//   running(p)[+w]  running(c)[+w]   change_owner    fork, in the child: the forking thread's
//                                                    cells, p its id in the parent, c in the
//                                                    child (fork.cpp)
//   (no handle)     pending link     link_pending    the last handle is gone (release.cpp)
//
// Only the owner leaves running, and it wakes the sleepers when the waiters bit is set.
#pragma once

#include "platform.hpp"

#include <kestrane/logic/detail/runtime.hpp>

#include <atomic>
#include <bit>
#include <cassert>
#include <cstdint>

namespace PropositionalLogic::detail {

inline constexpr std::uint64_t state_mask = one_handle - 1;
inline constexpr std::uint32_t waiters_bit = 2;
inline constexpr unsigned owner_shift = 2;
inline constexpr unsigned owner_bits = 32 - owner_shift;
inline constexpr std::uint64_t owner_limit = std::uint64_t{1} << owner_bits;
inline constexpr std::uint64_t linux_thread_id_limit = std::uint64_t{1} << 22;

constexpr bool is_running(std::uint32_t state) noexcept { return (state >> owner_shift) != 0; }
constexpr std::uint32_t owner_of(std::uint32_t state) noexcept { return state >> owner_shift; }
constexpr std::uint32_t running_state(std::uint32_t owner) noexcept { return owner << owner_shift; }

// Whether `state` is one of the table's. Checked in debug builds on every state read.
constexpr bool is_known(std::uint32_t state) noexcept {
  return state == deferred_state || state == evaluated_state || state == empty_state ||
         is_running(state);
}

// The word with its state replaced by `state`, its count kept.
constexpr std::uint64_t with_state(std::uint64_t word, std::uint32_t state) noexcept {
  return (word & ~state_mask) | state;
}

static_assert(std::endian::native == std::endian::little,
              "the state is the low half of the control word, which the futex watches");
static_assert(sizeof(std::atomic<std::uint64_t>) == 8 &&
              std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(handle_shift == 32 && state_mask == 0xffff'ffffu, "the state is the low half");
static_assert(deferred_state == 0 && evaluated_state == 1 && empty_state == 3 && waiters_bit == 2 &&
                  owner_shift == 2,
              "the fixed states and the waiters bit sit below the owner field");
static_assert(owner_bits == 30 && linux_thread_id_limit < owner_limit,
              "every thread id fits the owner field");
static_assert(!is_running(deferred_state) && !is_running(evaluated_state) &&
              !is_running(empty_state) && !is_running(waiters_bit));
static_assert(is_running(running_state(1)) &&
              owner_of(running_state(static_cast<std::uint32_t>(owner_limit - 1))) ==
                  owner_limit - 1 &&
              owner_of(running_state(static_cast<std::uint32_t>(owner_limit - 1)) | waiters_bit) ==
                  owner_limit - 1);
static_assert(!is_known(waiters_bit) && is_known(running_state(7) | waiters_bit));
static_assert(with_state(3 * one_handle + evaluated_state, deferred_state) == 3 * one_handle);
static_assert(sizeof(Node*) <= sizeof(std::uint64_t), "a pending node's link fits the word");

// The state in a word read from a live node.
inline std::uint32_t state_of(std::uint64_t word) noexcept {
  const auto state = static_cast<std::uint32_t>(word);
  assert(is_known(state) && "a cell's control word holds no state that the machine knows");
  return state;
}

// The futex word: the low half of the control word.
inline std::uint32_t* state_word(Node* node) noexcept {
  return reinterpret_cast<std::uint32_t*>(&node->control);
}

// --- Transitions ---------------------------------------------------------------------------------

// deferred -> running(me), given the word last read: whether this thread now owns the run. On
// failure `word` holds the word as it is now.
inline bool claim(Node* node, std::uint64_t& word, std::uint32_t me) noexcept {
  return node->control.compare_exchange_strong(word, with_state(word, running_state(me)),
                                               std::memory_order_acquire,
                                               std::memory_order_relaxed);
}

// running(me)[+w] -> `next` (evaluated or deferred); wakes the sleepers if the bit was set. The
// release publishes the value (or the restored computation) to whoever reads the new state.
inline void publish(Node* node, std::uint32_t next) noexcept {
  std::uint64_t word = node->control.load(std::memory_order_relaxed);
  while (!node->control.compare_exchange_weak(
      word, with_state(word, next), std::memory_order_release, std::memory_order_relaxed)) {
  }
  if ((state_of(word) & waiters_bit) != 0) platform::wake_all(state_word(node));
}

// running(t) -> running(t)+w, given the word last read, by a thread about to sleep on the word:
// whether it may sleep now, expecting state_of(word) | waiters_bit. False when the state has left
// running meanwhile (the owner published); the caller looks again.
inline bool announce_wait(Node* node, std::uint64_t& word) noexcept {
  const std::uint32_t state = state_of(word);
  if (!is_running(state)) return false;
  if ((state & waiters_bit) != 0) return true;
  return node->control.compare_exchange_strong(word, word | waiters_bit, std::memory_order_acquire,
                                               std::memory_order_relaxed);
}

// running(t)[+w] -> running(me)[+w], given the word last read, when t is gone (a child of fork):
// whether this thread now owns the run. The sleepers, if any, stay announced and are woken by its
// publish.
inline bool take_over(Node* node, std::uint64_t& word, std::uint32_t me) noexcept {
  return node->control.compare_exchange_strong(
      word, with_state(word, running_state(me) | (state_of(word) & waiters_bit)),
      std::memory_order_acquire, std::memory_order_relaxed);
}

// running(from)[+w] -> running(to)[+w], by the owner itself (under its new id after fork).
inline void change_owner(Node* node, [[maybe_unused]] std::uint32_t from,
                         std::uint32_t to) noexcept {
  std::uint64_t word = node->control.load(std::memory_order_relaxed);
  assert(owner_of(state_of(word)) == from);
  while (!node->control.compare_exchange_weak(
      word, with_state(word, running_state(to) | (state_of(word) & waiters_bit)),
      std::memory_order_relaxed, std::memory_order_relaxed)) {
  }
}

// A node without handles, as a link of the thread's pending list: the next node, or nullptr.
inline void link_pending(Node* node, Node* next) noexcept {
  node->control.store(reinterpret_cast<std::uintptr_t>(next), std::memory_order_relaxed);
}
inline Node* next_pending(const Node* node) noexcept {
  return reinterpret_cast<Node*>(node->control.load(std::memory_order_relaxed));
}

}  // namespace PropositionalLogic::detail
