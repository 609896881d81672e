// Counts the heap allocations made on the calling thread, for tests that assert how many values
// an operation builds. Link allocation_counter.cpp, which replaces the global operator new.
#pragma once

#include <kestrane/logic/memory.hpp>

#include <cstddef>

namespace kestrane_test {

// Allocations made by this thread since it started.
std::size_t allocations_on_this_thread() noexcept;

// Counts the allocations made on this thread during the lifetime of the object. Meanwhile the
// thread's cache of free cell blocks is off, so that every block the kernel takes is counted.
class AllocationCounter {
 public:
  AllocationCounter() noexcept : start_(allocations_on_this_thread()) {}
  std::size_t count() const noexcept { return allocations_on_this_thread() - start_; }

 private:
  PropositionalLogic::BlockCacheLimit cache_off_{0};
  std::size_t start_;
};

}  // namespace kestrane_test
