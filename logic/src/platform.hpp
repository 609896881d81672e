// What the runtime needs from the machine and the operating system, behind one small interface, so
// that the algorithms around it read as portable C++. The native runtime's layer comes in parts:
// the processor's, one file per processor (processor_x86_64_sysv_elf.cpp,
// processor_aarch64_aapcs_elf.cpp), and the operating system's, one file per system
// (platform_linux.cpp, glibc); the build picks the pair for its target. The portable runtime's
// layer (platform_portable.cpp) is standard C++20, with POSIX where the system has it: it maps no
// memory and has no stack of its own to run on, so the runtime built on it carves no slabs and
// uses no stack segments (stacks_portable.cpp stands in for stacks.cpp).
#pragma once

#include <kestrane/config.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace PropositionalLogic::detail::platform {

// Whether map_memory can ever succeed: false in the portable layer, where the block cache hands
// out every block from operator new.
inline constexpr bool maps_memory = KESTRANE_RUNTIME_PORTABLE == 0;

// --- The operating system ------------------------------------------------------------------------

// Sleeps while *word == expected (returns at once otherwise); may also return spuriously. Only
// threads of this process wait on or wake a word.
void wait_on(std::uint32_t* word, std::uint32_t expected) noexcept;

// Wakes every thread sleeping in wait_on(word, ...).
void wake_all(std::uint32_t* word) noexcept;

// Where the calling thread's own stack lies (native layers only): [low, high), or {0, 0} when it
// cannot be learned. low is as far as the stack can really grow: for the main thread, whose stack
// the kernel grows on demand, it stays the kernel's stack guard gap above the mapping below the
// stack.
struct StackBounds {
  std::uintptr_t low = 0;
  std::uintptr_t high = 0;
};
StackBounds thread_stack_bounds() noexcept;

// The kernel's id of the calling thread: never 0, unique among the threads alive in the system,
// and the same whichever copy of the runtime in the process asks. Costs a system call.
std::uint64_t current_thread_id() noexcept;

// Whether a thread with this id is alive in this process. Costs a system call.
bool thread_in_this_process(std::uint64_t id) noexcept;

// Has fork() call prepare before it forks, and parent or child after it, in the process each
// names. Returns false when the functions could not be registered.
bool on_fork(void (*prepare)(), void (*parent)(), void (*child)()) noexcept;

// A mutex that can be constinit and is trivially destructible, for the runtime's process-wide
// state that must outlive static destruction. The native runtime's is std::mutex, which glibc's
// C++ library makes so; the portable runtime cannot count on that (MinGW-w64's std::mutex has a
// destructor), and has a lock of three states on a word, sleeping with wait_on: 0 free, 1 held,
// 2 held, perhaps with sleepers.
#if !KESTRANE_RUNTIME_PORTABLE
using Mutex = std::mutex;
#else
class Mutex {
 public:
  constexpr Mutex() noexcept = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() noexcept {
    std::uint32_t expected = 0;
    if (word().compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
      return;
    }
    while (word().exchange(2, std::memory_order_acquire) != 0) wait_on(&state_, 2);
  }

  void unlock() noexcept {
    if (word().exchange(0, std::memory_order_release) == 2) wake_all(&state_);
  }

 private:
  std::atomic_ref<std::uint32_t> word() noexcept { return std::atomic_ref<std::uint32_t>(state_); }

  alignas(std::atomic_ref<std::uint32_t>::required_alignment) std::uint32_t state_ = 0;
};
#endif

// --- Memory --------------------------------------------------------------------------------------
//
// Mappings of private, zero-filled memory, readable and writable, at an address that is a multiple
// of the page size, whatever that is (4, 16 or 64 KiB): callers that need a coarser alignment map
// more and trim. The portable layer has none: its map_memory always fails (see maps_memory).

// What a mapping is for: memory used as it comes, or a stack, whose pages are reserved only as the
// stack reaches them.
enum class Mapping { memory, stack };

// The mapping, or nullptr when the system has no memory for it.
void* map_memory(std::size_t bytes, Mapping kind) noexcept;

// Unmaps [start, start + bytes), which may be part of a mapping; false when the system refuses
// (unmapping part of a mapping splits it, which fails at the system's limit on mappings).
bool unmap_memory(void* start, std::size_t bytes) noexcept;

// Gives the memory of [start, start + bytes), whole pages, back to the system, keeping the mapping
// as it is (no split): its pages read as zero when next touched. False when it cannot.
bool decommit_memory(void* start, std::size_t bytes) noexcept;

// The size of a page of memory.
std::size_t page_size() noexcept;

// Makes [start, start + bytes) fault on any access (a guard page); false when it cannot.
bool make_inaccessible(void* start, std::size_t bytes) noexcept;

// Asks the system to back [start, start + bytes) with memory now, in one call, instead of a page
// fault per page; where it cannot, pages come one fault at a time as before.
void populate(void* start, std::size_t bytes) noexcept;

// --- The processor -------------------------------------------------------------------------------

// Tells the processor that this thread is spinning on a value another thread will change.
void spin_pause() noexcept;

// Calls body(context) with the stack pointer at `top` (native layers only) (16-byte aligned: the
// end of a stack that the caller owns) and returns when body returns. Nothing else of the thread
// changes: no signal mask or floating-point state is saved or restored. The frame left on the new
// stack unwinds into the caller's, so an exception thrown by body, and the forced unwind of a
// thread that exits or is cancelled, leave this call as they would leave any call, and debuggers
// see one call chain.
void run_on_stack(void (*body)(void*), void* context, void* top);

}  // namespace PropositionalLogic::detail::platform
