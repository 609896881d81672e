// What the runtime needs from the machine and the operating system, behind one small interface, so
// that the algorithms around it read as portable C++. One implementation exists: x86-64 Linux with
// glibc (platform_linux_x86_64.cpp); the build refuses other platforms.
#pragma once

#include <cstddef>
#include <cstdint>

namespace PropositionalLogic::detail::platform {

// Sleeps while *word == expected (returns at once otherwise); may also return spuriously. Only
// threads of this process wait on or wake a word.
void wait_on(std::uint32_t* word, std::uint32_t expected) noexcept;

// Wakes every thread sleeping in wait_on(word, ...).
void wake_all(std::uint32_t* word) noexcept;

// Tells the processor that this thread is spinning on a value another thread will change.
void spin_pause() noexcept;

// Where the calling thread's own stack lies: [low, high), or {0, 0} when it cannot be learned.
// low is as far as the stack can really grow: for the main thread, whose stack the kernel grows
// on demand, it stays the kernel's stack guard gap above the mapping below the stack.
struct StackBounds {
  std::uintptr_t low = 0;
  std::uintptr_t high = 0;
};
StackBounds thread_stack_bounds() noexcept;

// Calls body(context) with the stack pointer at `top` (16-byte aligned: the end of a stack that
// the caller owns) and returns when body returns. Nothing else of the thread changes: no signal
// mask or floating-point state is saved or restored. The frame left on the new stack unwinds into
// the caller's, so an exception thrown by body, and the forced unwind of a thread that exits or is
// cancelled, leave this call as they would leave any call, and debuggers see one call chain.
void run_on_stack(void (*body)(void*), void* context, void* top);

}  // namespace PropositionalLogic::detail::platform

namespace PropositionalLogic::detail::platform {

// The kernel's id of the calling thread: never 0, unique among the threads alive in the system,
// and the same whichever copy of the runtime in the process asks. Costs a system call.
std::uint64_t current_thread_id() noexcept;

// Whether a thread with this id is alive in this process. Costs a system call.
bool thread_in_this_process(std::uint64_t id) noexcept;

// Has fork() call prepare before it forks, and parent or child after it, in the process each
// names. Returns false when the functions could not be registered.
bool on_fork(void (*prepare)(), void (*parent)(), void (*child)()) noexcept;

}  // namespace PropositionalLogic::detail::platform
