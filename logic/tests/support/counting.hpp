// Test fixtures: computations and function bodies that count their runs and can be made to fail.
#pragma once

#include <kestrane/PropositionalLogic.hpp>

#include <atomic>
#include <stdexcept>
#include <string>

namespace kestrane_test {

// The exception a failing fixture throws; tests compare its address to prove it passed unchanged.
struct Failure : std::runtime_error {
  explicit Failure(const std::string& what) : std::runtime_error(what) {}
};

// A counter shared between a test and the computations it builds.
struct Counter {
  std::atomic<int> runs{0};
  int operator*() const noexcept { return runs.load(); }
};

// A deferred cell yielding value, counting its runs in counter.
template <class T>
PropositionalLogic::Lazy<T> counted(Counter& counter, T value) {
  return PropositionalLogic::Lazy<T>::deferred([&counter, value] {
    counter.runs.fetch_add(1);
    return value;
  });
}

// A deferred cell that throws Failure(name) each time it runs, counting its runs.
template <class T>
PropositionalLogic::Lazy<T> failing(Counter& counter, std::string name) {
  return PropositionalLogic::Lazy<T>::deferred([&counter, name]() -> T {
    counter.runs.fetch_add(1);
    throw Failure(name);
  });
}

}  // namespace kestrane_test
