// The encoding of a cell's state in the low half of its control word (the state table and the
// transitions are in forcing.cpp), pinned at compile time. Private to the runtime's sources.
#pragma once

#include <kestrane/logic/detail/runtime.hpp>

#include <bit>
#include <cstdint>

namespace PropositionalLogic::detail {

// A running state names its owner by the kernel's id of the thread (the owner field, above
// owner_shift). Linux hands out thread ids below PID_MAX_LIMIT, 2^22 on 64-bit systems, well
// inside the field; an id that would not fit stops the process (forcing.cpp) rather than be
// stored as another state.
inline constexpr unsigned owner_bits = 32 - owner_shift;
inline constexpr std::uint64_t owner_limit = std::uint64_t{1} << owner_bits;
inline constexpr std::uint64_t linux_thread_id_limit = std::uint64_t{1} << 22;

constexpr bool is_running(std::uint32_t state) noexcept { return (state >> owner_shift) != 0; }
constexpr std::uint32_t owner_of(std::uint32_t state) noexcept { return state >> owner_shift; }
constexpr std::uint32_t running_state(std::uint32_t owner) noexcept { return owner << owner_shift; }

// In a child of fork, whether the owner of a running cell is gone: it was another thread of the
// parent. Never true otherwise: a thread leaves every cell it runs before it ends. (forcing.cpp)
bool orphaned(std::uint32_t owner) noexcept;

// Whether `state` is one that the state table knows. Checked in debug builds on every state read.
constexpr bool is_known(std::uint32_t state) noexcept {
  return state == deferred_state || state == evaluated_state || state == empty_state ||
         is_running(state);
}

static_assert(std::endian::native == std::endian::little,
              "the state is the low half of the control word, which the futex watches");
static_assert(sizeof(std::atomic<std::uint64_t>) == 8 &&
              std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(state_mask == 0xffff'ffffu && one_handle == state_mask + 1);
static_assert(owner_shift == 2 && owner_bits == 30, "the owner field is the state's top 30 bits");
static_assert(linux_thread_id_limit < owner_limit, "every Linux thread id fits the owner field");
static_assert(!is_running(deferred_state) && !is_running(evaluated_state) &&
              !is_running(empty_state) && !is_running(waiters_bit));
static_assert(waiters_bit < (1u << owner_shift) && empty_state < (1u << owner_shift));
static_assert(is_running(running_state(1)) &&
              owner_of(running_state(static_cast<std::uint32_t>(owner_limit - 1))) ==
                  owner_limit - 1 &&
              owner_of(running_state(static_cast<std::uint32_t>(owner_limit - 1)) | waiters_bit) ==
                  owner_limit - 1);
static_assert(running_state(1) != deferred_state && running_state(1) != evaluated_state &&
              running_state(1) != empty_state);
static_assert(!is_known(waiters_bit) && is_known(running_state(7) | waiters_bit));

}  // namespace PropositionalLogic::detail
