// Test fixtures that make lifetimes and exception identity observable: a Witness counts its own
// destruction, and a RecordedFailure remembers the address it was thrown at and counts its copies,
// so that a test can tell the very object a computation threw from any copy of it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <utility>

namespace kestrane_test {

// Counts, in `destroyed`, the destruction of the one object it stands for. Moving hands that
// object on (the moved-from witness no longer counts), so only the last holder's end is counted.
class Witness {
 public:
  explicit Witness(std::atomic<int>& destroyed) noexcept : destroyed_(&destroyed) {}
  Witness(Witness&& other) noexcept : destroyed_(std::exchange(other.destroyed_, nullptr)) {}
  Witness& operator=(Witness&&) = delete;
  ~Witness() {
    if (destroyed_ != nullptr) destroyed_->fetch_add(1);
  }

 private:
  std::atomic<int>* destroyed_;
};

// Where a RecordedFailure was last thrown, and how often one was copied.
struct ThrowRecord {
  std::atomic<const void*> address{nullptr};
  std::atomic<int> copies{0};
};

class RecordedFailure : public std::exception {
 public:
  explicit RecordedFailure(ThrowRecord& record) noexcept : record_(&record) {}
  RecordedFailure(const RecordedFailure& other) noexcept
      : std::exception(other), record_(other.record_) {
    record_->copies.fetch_add(1);
  }
  RecordedFailure& operator=(const RecordedFailure&) = delete;

  const char* what() const noexcept override { return "recorded failure"; }
  const ThrowRecord& record() const noexcept { return *record_; }

 private:
  ThrowRecord* record_;
};

// Throws a new RecordedFailure after noting the address of the exception object in `record`.
[[noreturn]] inline void throw_recorded(ThrowRecord& record) {
  try {
    throw RecordedFailure(record);
  } catch (const RecordedFailure& thrown) {
    record.address.store(&thrown);
    throw;
  }
}

// Runs action, which must end with the RecordedFailure last thrown for `record`: the very object,
// never copied on its way out.
template <class Action>
::testing::AssertionResult throws_recorded(const ThrowRecord& record, Action&& action) {
  try {
    std::forward<Action>(action)();
  } catch (const RecordedFailure& caught) {
    if (&caught.record() != &record) {
      return ::testing::AssertionFailure() << "a failure of another record came out";
    }
    if (&caught != record.address.load()) {
      return ::testing::AssertionFailure() << "a different exception object came out";
    }
    if (record.copies.load() != 0) {
      return ::testing::AssertionFailure()
             << "the exception was copied " << record.copies.load() << " times";
    }
    return ::testing::AssertionSuccess();
  } catch (...) {
    return ::testing::AssertionFailure() << "an exception of another type came out";
  }
  return ::testing::AssertionFailure() << "nothing was thrown";
}

}  // namespace kestrane_test
