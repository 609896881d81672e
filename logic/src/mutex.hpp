// A mutex whose use the compiler checks. With clang's thread-safety analysis (-Wthread-safety, on
// in the clang presets and CI, where warnings are errors), data declared
// KESTRANE_GUARDED_BY(m) may be touched only with m held, and a function declared
// KESTRANE_REQUIRES(m) called only with m held; KESTRANE_ACQUIRE(m) and KESTRANE_RELEASE(m) mark
// functions that return with m held, or with it released, as the fork handlers do. The platform's
// mutex (std::mutex in the native runtime) carries no annotations, so Mutex wraps it and MutexLock
// holds it for a scope; like it, Mutex can be constinit and is trivially destructible. The macros
// expand to nothing on compilers without the analysis (g++). Private to the runtime's sources.
#pragma once

#include "platform.hpp"

#if defined(__clang__)
#define KESTRANE_THREAD_ANNOTATION(...) __attribute__((__VA_ARGS__))
#else
#define KESTRANE_THREAD_ANNOTATION(...)
#endif

#define KESTRANE_CAPABILITY(kind) KESTRANE_THREAD_ANNOTATION(capability(kind))
#define KESTRANE_SCOPED_CAPABILITY KESTRANE_THREAD_ANNOTATION(scoped_lockable)
#define KESTRANE_GUARDED_BY(mutex) KESTRANE_THREAD_ANNOTATION(guarded_by(mutex))
#define KESTRANE_REQUIRES(...) KESTRANE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define KESTRANE_ACQUIRE(...) KESTRANE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define KESTRANE_RELEASE(...) KESTRANE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))

namespace PropositionalLogic::detail {

class KESTRANE_CAPABILITY("mutex") Mutex {
 public:
  constexpr Mutex() noexcept = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() KESTRANE_ACQUIRE() { mutex_.lock(); }
  void unlock() KESTRANE_RELEASE() { mutex_.unlock(); }

 private:
  platform::Mutex mutex_;
};

// Holds a Mutex from its construction to the end of its scope.
class KESTRANE_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) KESTRANE_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() KESTRANE_RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace PropositionalLogic::detail
