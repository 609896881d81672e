// Test fixtures for the theorems: a trace of when the caller's computations and functions run, and
// a failure that can be recognised by address wherever it comes out.
//
// Events are string literals kept as string_views in storage reserved up front, so recording one
// allocates nothing: the fixtures can run inside a span whose heap allocations a test counts.
#pragma once

#include "counting.hpp"

#include <kestrane/PropositionalLogic.hpp>

#include <algorithm>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrane_test {

// One exception object, raised as often as needed by rethrowing it. Whoever catches it can check,
// by comparing addresses, that the very object came out, unchanged by anything in between.
class PlantedFailure {
 public:
  explicit PlantedFailure(const std::string& what)
      : error_(std::make_exception_ptr(Failure(what))) {
    try {
      std::rethrow_exception(error_);
    } catch (const Failure& failure) {
      address_ = &failure;
    }
  }

  [[noreturn]] void raise() const { std::rethrow_exception(error_); }

  // The address of the one object that raise() throws.
  const Failure* address() const noexcept { return address_; }

 private:
  std::exception_ptr error_;
  const Failure* address_ = nullptr;
};

// Runs action and returns the address of the Failure that came out of it, or nullptr if none did.
// Only a PlantedFailure outlives its catch, so only its address is meaningful to compare.
template <class Action>
const Failure* failure_from(Action&& action) {
  try {
    std::forward<Action>(action)();
  } catch (const Failure& failure) {
    return &failure;
  }
  return nullptr;
}

// Whether theorem accepts a proof of Premise: a proof of any other statement must not compile.
// clang-format off
template <class Theorem, class Premise>
concept ProvesFrom = requires(const Theorem& theorem,
                              const PropositionalLogic::Lazy<PropositionalLogic::Proposition<Premise>>& box) {
  theorem(box);
};
// clang-format on

// The order in which the caller's computations ran and its functions were called.
class Trace {
 public:
  using Events = std::vector<std::string_view>;

  Trace() { events_.reserve(256); }
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  void record(std::string_view event) { events_.push_back(event); }
  const Events& events() const noexcept { return events_; }
  int count(std::string_view event) const {
    return static_cast<int>(std::count(events_.begin(), events_.end(), event));
  }

  // A deferred cell that records `name` each time its computation runs, then yields value.
  template <class T>
  PropositionalLogic::Lazy<T> cell(std::string_view name, T value) {
    return PropositionalLogic::Lazy<T>::deferred([this, name, value]() -> T {
      record(name);
      return value;
    });
  }

  // A deferred cell whose computation records `name` and raises failure, each time it runs.
  template <class T>
  PropositionalLogic::Lazy<T> failing_cell(std::string_view name, const PlantedFailure& failure) {
    return PropositionalLogic::Lazy<T>::deferred([this, name, &failure]() -> T {
      record(name);
      failure.raise();
    });
  }

  // A deferred box: its computation records `name` and yields Proof(content).
  template <class T>
  PropositionalLogic::Lazy<PropositionalLogic::Proposition<T>> box(
      std::string_view name, PropositionalLogic::Lazy<T> content) {
    return cell(name, PropositionalLogic::Proof(std::move(content)));
  }

  // A function value that records `name` at each call, then returns body(argument).
  template <class A, class B, class Body>
  PropositionalLogic::Fn<A, B> function(std::string_view name, Body body) {
    return PropositionalLogic::Fn<A, B>(
        [this, name, body](const PropositionalLogic::Lazy<A>& argument) -> B {
          record(name);
          return body(argument);
        });
  }

  // A function value that records `name` at each call and forces its argument.
  template <class A>
  PropositionalLogic::Fn<A, A> identity(std::string_view name) {
    return function<A, A>(
        name, [](const PropositionalLogic::Lazy<A>& argument) { return argument.force(); });
  }

  // A function value that records `name` at each call and returns result, ignoring its argument.
  template <class A, class B>
  PropositionalLogic::Fn<A, B> constant(std::string_view name, B result) {
    return function<A, B>(name, [result](const PropositionalLogic::Lazy<A>&) { return result; });
  }

 private:
  Events events_;
};

// The runtime registers a thread the first time that thread forces a deferred cell, which
// allocates once. Tests that count allocations force one cell first, so that the count they see
// is the operation's own.
inline void register_this_thread_with_runtime() {
  (void)PropositionalLogic::Lazy<int>::deferred([] { return 0; }).force();
}

}  // namespace kestrane_test
