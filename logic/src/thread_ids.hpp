// Who a thread is to the runtime: the id that names it as a running cell's owner.
//
// Owners are named by the system's id of the thread (the kernel's thread id on Linux), which every
// copy of the runtime in the process sees alike (a plugin linked with the static library beside a
// program linked with the shared one): a thread that waits through one copy for a cell that
// another thread computes through the other copy just waits, and a computation that forces its own
// cell through either copy meets itself as the owner. Invariant: a thread's id is never 0 and fits
// a running state's owner field (control_word.hpp); it is learned on the thread's first force and
// kept until the thread ends, or, in a child of fork, until fork.cpp has the forking thread learn
// its new one.
#pragma once

#include <kestrane/logic/detail/runtime.hpp>

#include <cstdint>

namespace PropositionalLogic::detail {

// The calling thread's id, once learned; 0 before.
KESTRANE_THREAD_LOCAL_MODEL extern constinit thread_local std::uint32_t known_thread_id;

// Learns the calling thread's id (a system call) and keeps it. The first thread to learn one also
// registers the runtime's fork handlers (fork.hpp): until then no thread runs a cell or sleeps on
// one, so fork has nothing to mend.
[[gnu::noinline]] std::uint32_t learn_thread_id();

// The calling thread's id.
inline std::uint32_t this_thread_id() {
  const std::uint32_t id = known_thread_id;
  if (id == 0) [[unlikely]]
    return learn_thread_id();
  return id;
}

// In a child of fork, where the forking thread has a new id: forgets the id it had in the parent,
// and returns it (0 if it had none).
std::uint32_t forget_thread_id() noexcept;

}  // namespace PropositionalLogic::detail
