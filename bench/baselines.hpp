// The lazy cells a C++ user can build from the standard library today, measured beside kestrane's:
//  - OnceCell: a shared_ptr (from make_shared) around std::call_once, std::optional and
//    std::function. It lets go of its computation once the value is stored, as a lazy cell must,
//    so that what the computation captured can be reclaimed.
//  - a std::shared_future from std::async(std::launch::deferred, ...).share().
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kestrane_bench {

template <class T>
class OnceCell {
 public:
  explicit OnceCell(std::function<T()> computation) : computation_(std::move(computation)) {}

  const T& force() {
    std::call_once(once_, [this] {
      value_.emplace(computation_());
      computation_ = nullptr;
    });
    return *value_;
  }

 private:
  std::once_flag once_;
  std::optional<T> value_;
  std::function<T()> computation_;
};

template <class T>
using OnceHandle = std::shared_ptr<OnceCell<T>>;

template <class T, class Computation>
OnceHandle<T> once_deferred(Computation&& computation) {
  return std::make_shared<OnceCell<T>>(std::forward<Computation>(computation));
}

template <class T>
OnceHandle<T> once_evaluated(T value) {
  auto cell = once_deferred<T>([value = std::move(value)] { return value; });
  cell->force();
  return cell;
}

template <class T>
using FutureHandle = std::shared_future<T>;

template <class Computation>
auto future_deferred(Computation&& computation) {
  return std::async(std::launch::deferred, std::forward<Computation>(computation)).share();
}

template <class T>
FutureHandle<T> future_evaluated(T value) {
  auto cell = future_deferred([value = std::move(value)] { return value; });
  cell.get();
  return cell;
}

}  // namespace kestrane_bench
