// The operating system's part of the platform layer, on Linux with glibc: futexes for sleeping on
// a cell's state, glibc's view of the thread's stack (corrected for the kernel's stack guard gap),
// the kernel's thread ids, fork handlers, and memory mappings. Nothing here depends on the
// processor; its part lives in processor_<name>.cpp.
#include "platform.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace PropositionalLogic::detail::platform {

void wait_on(std::uint32_t* word, std::uint32_t expected) noexcept {
  ::syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void wake_all(std::uint32_t* word) noexcept {
  ::syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

namespace {

// The kernel's stack guard gap: it never grows a stack within this distance of the mapping below
// it. 256 pages unless the kernel was booted with stack_guard_gap=<pages>.
std::size_t stack_guard_gap() noexcept {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::size_t pages = 256;
  if (std::FILE* file = std::fopen("/proc/cmdline", "r")) {
    char line[4096] = {};
    const std::size_t length = std::fread(line, 1, sizeof line - 1, file);
    std::fclose(file);
    line[length] = '\0';
    constexpr char key[] = "stack_guard_gap=";
    for (const char* at = std::strstr(line, key); at != nullptr; at = std::strstr(at + 1, key)) {
      if (at == line || at[-1] == ' ') {
        const unsigned long long given = std::strtoull(at + sizeof key - 1, nullptr, 0);
        if (given > pages) pages = static_cast<std::size_t>(given);
      }
    }
  }
  return pages * page;
}

}  // namespace

StackBounds thread_stack_bounds() noexcept {
  pthread_attr_t attributes;
  void* address = nullptr;
  std::size_t size = 0;
  if (::pthread_getattr_np(::pthread_self(), &attributes) != 0) return {};
  ::pthread_attr_getstack(&attributes, &address, &size);
  ::pthread_attr_destroy(&attributes);
  auto low = reinterpret_cast<std::uintptr_t>(address);
  const std::uintptr_t high = low + size;
  // glibc reports the main thread's stack as reaching down to the stack limit or to the next
  // mapping below, whichever is nearer; in the latter case the last guard gap of it can never
  // be stack. Which case holds cannot be told from here, so the gap is always given up.
  if (::getpid() == static_cast<pid_t>(::syscall(SYS_gettid))) {
    const std::size_t gap = stack_guard_gap();
    if (size <= gap) return {};
    low += gap;
  }
  return {low, high};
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

namespace PropositionalLogic::detail::platform {

void* map_memory(std::size_t bytes, Mapping kind) noexcept {
  const int flags =
      MAP_PRIVATE | MAP_ANONYMOUS | (kind == Mapping::stack ? MAP_NORESERVE | MAP_STACK : 0);
  void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, flags, -1, 0);
  return memory == MAP_FAILED ? nullptr : memory;
}

bool unmap_memory(void* start, std::size_t bytes) noexcept { return ::munmap(start, bytes) == 0; }

bool decommit_memory(void* start, std::size_t bytes) noexcept {
  return ::madvise(start, bytes, MADV_DONTNEED) == 0;
}

std::size_t page_size() noexcept {
  static const auto size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

bool make_inaccessible(void* start, std::size_t bytes) noexcept {
  return ::mprotect(start, bytes, PROT_NONE) == 0;
}

void populate(void* start, std::size_t bytes) noexcept {
  ::madvise(start, bytes, MADV_POPULATE_WRITE);
}

}  // namespace PropositionalLogic::detail::platform
