// The platform layer on x86-64 Linux with glibc: futexes for sleeping on a cell's state, the pause
// instruction for spinning, glibc's view of the thread's stack, and ucontext for running on a
// stack of the runtime's own.
#include "platform.hpp"

#include <cerrno>
#include <cstdlib>

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace PropositionalLogic::detail::platform {

void wait_on(std::uint32_t* word, std::uint32_t expected) noexcept {
  ::syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void wake_all(std::uint32_t* word) noexcept {
  ::syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

void spin_pause() noexcept { __builtin_ia32_pause(); }

StackBounds thread_stack_bounds() noexcept {
  pthread_attr_t attributes;
  void* address = nullptr;
  std::size_t size = 0;
  if (::pthread_getattr_np(::pthread_self(), &attributes) == 0) {
    ::pthread_attr_getstack(&attributes, &address, &size);
    ::pthread_attr_destroy(&attributes);
  }
  const auto low = reinterpret_cast<std::uintptr_t>(address);
  return {low, low + size};
}

namespace {

struct Switch {
  void (*entry)(void*) noexcept;
  void* argument;
  ucontext_t caller;
  ucontext_t callee;
};

// makecontext passes only int arguments: the address of the Switch comes in two halves.
void trampoline(unsigned high, unsigned low) {
  auto* run = reinterpret_cast<Switch*>((static_cast<std::uintptr_t>(high) << 32) | low);
  run->entry(run->argument);
  ::setcontext(&run->caller);
  std::abort();  // setcontext does not return
}

// getcontext returns twice as far as the compiler knows; kept apart so that no caller's locals
// are at stake.
[[gnu::noinline]] void prepare(Switch& run, void* base, std::size_t size) {
  ::getcontext(&run.callee);
  run.callee.uc_stack.ss_sp = base;
  run.callee.uc_stack.ss_size = size;
  run.callee.uc_link = nullptr;
  const auto address = reinterpret_cast<std::uintptr_t>(&run);
  ::makecontext(&run.callee, reinterpret_cast<void (*)()>(&trampoline), 2,
                static_cast<unsigned>(address >> 32), static_cast<unsigned>(address));
}

}  // namespace

void run_on_stack(void (*entry)(void*) noexcept, void* argument, void* base, std::size_t size) {
  Switch run{entry, argument, {}, {}};
  prepare(run, base, size);
  ::swapcontext(&run.caller, &run.callee);
}

}  // namespace PropositionalLogic::detail::platform

namespace PropositionalLogic::detail::platform {

std::uint64_t current_thread_id() noexcept {
  return static_cast<std::uint64_t>(::syscall(SYS_gettid));
}

bool thread_in_this_process(std::uint64_t id) noexcept {
  // Signal 0 only checks that the thread exists; tgkill finds it only among this process's
  // threads.
  return ::syscall(SYS_tgkill, ::getpid(), static_cast<pid_t>(id), 0) == 0 || errno != ESRCH;
}

bool on_fork(void (*prepare)(), void (*parent)(), void (*child)()) noexcept {
  return ::pthread_atfork(prepare, parent, child) == 0;
}

}  // namespace PropositionalLogic::detail::platform
