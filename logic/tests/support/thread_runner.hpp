// Runs test bodies on threads of their own: several at once with a deadline, so that a deadlock
// fails the test instead of hanging it, or one on a thread with a small stack.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>

namespace kestrane_test {

// Runs every body on a thread of its own and waits until all have returned. If they have not
// within `deadline`, the threads are stuck waiting on each other: the process reports it and
// exits, since stuck threads can be neither joined nor cancelled. An exception escaping a body
// is rethrown here, after all threads have ended.
inline void run_concurrently(const std::vector<std::function<void()>>& bodies,
                             std::chrono::seconds deadline = std::chrono::seconds(60)) {
  std::mutex mutex;
  std::condition_variable all_done;
  std::size_t finished = 0;
  std::exception_ptr escaped;
  std::vector<std::thread> threads;
  threads.reserve(bodies.size());
  for (const auto& body : bodies) {
    threads.emplace_back([&, body] {
      std::exception_ptr error;
      try {
        body();
      } catch (...) {
        error = std::current_exception();
      }
      std::lock_guard lock(mutex);
      if (error && !escaped) escaped = error;
      ++finished;
      all_done.notify_all();
    });
  }
  {
    std::unique_lock lock(mutex);
    if (!all_done.wait_for(lock, deadline, [&] { return finished == bodies.size(); })) {
      std::fprintf(stderr, "deadlock: %zu of %zu threads still waiting after %lld s\n",
                   bodies.size() - finished, bodies.size(),
                   static_cast<long long>(deadline.count()));
      std::fflush(stderr);
      std::_Exit(EXIT_FAILURE);
    }
  }
  for (auto& thread : threads) thread.join();
  if (escaped) std::rethrow_exception(escaped);
}

// Runs body on a new thread whose whole stack is `stack_size` bytes, and waits for it. An
// exception escaping body is rethrown here.
inline void run_on_small_stack(const std::function<void()>& body,
                               std::size_t stack_size = 256 * 1024) {
  struct Start {
    const std::function<void()>* body;
    std::exception_ptr error;
  } start{&body, nullptr};
  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  ::pthread_attr_setstacksize(&attributes, stack_size);
  pthread_t thread;
  const int created = ::pthread_create(
      &thread, &attributes,
      [](void* argument) -> void* {
        auto* s = static_cast<Start*>(argument);
        try {
          (*s->body)();
        } catch (...) {
          s->error = std::current_exception();
        }
        return nullptr;
      },
      &start);
  ::pthread_attr_destroy(&attributes);
  if (created != 0) {
    std::fprintf(stderr, "pthread_create failed: %d\n", created);
    std::abort();
  }
  ::pthread_join(thread, nullptr);
  if (start.error) std::rethrow_exception(start.error);
}

}  // namespace kestrane_test
