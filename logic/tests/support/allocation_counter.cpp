// Counts the heap allocations made on each thread. Normally by replacing the global operator new;
// under ThreadSanitizer, whose runtime defines operator new itself, by wrapping it at link time.
#include "allocation_counter.hpp"

#include "sanitizers.hpp"

#include <cstdlib>
#include <new>

namespace {
thread_local std::size_t allocations = 0;
}  // namespace

std::size_t kestrane_test::allocations_on_this_thread() noexcept { return allocations; }

#if defined(KESTRANE_TEST_TSAN)

// The test is linked with --wrap for these symbols (see cmake/KestraneTesting.cmake): every call
// of operator new from the program's own code comes here first.
extern "C" void* __real__Znwm(std::size_t size);
extern "C" void* __real__Znam(std::size_t size);

extern "C" void* __wrap__Znwm(std::size_t size) {
  ++allocations;
  return __real__Znwm(size);
}
extern "C" void* __wrap__Znam(std::size_t size) {
  ++allocations;
  return __real__Znam(size);
}

#else

namespace {
void* allocate(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

#endif
