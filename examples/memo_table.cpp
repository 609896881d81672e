// A memo table shared by threads: entry n of the table is the cell of fib(n), whose computation
// forces the entries n - 1 and n - 2. Four threads ask for entries in different orders; each entry
// is computed exactly once, by whichever thread needs it first, and every other thread that needs
// it meanwhile waits for that value instead of computing it again.
//
// Prints the value asked for and how often the table's computations ran; exits with status 1 if an
// entry ran more than once or a thread saw a different value.
#include <kestrane/PropositionalLogic.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <iterator>
#include <thread>
#include <vector>

namespace {

using PropositionalLogic::Lazy;

// fib(0) .. fib(size - 1), each entry computed on first need from the two below it.
class FibonacciTable {
 public:
  explicit FibonacciTable(std::size_t size) : entries_(size) {
    for (std::size_t n = 0; n < size; ++n) {
      entries_[n] = Lazy<std::uint64_t>::deferred([this, n] {
        runs_.fetch_add(1, std::memory_order_relaxed);
        return n < 2 ? std::uint64_t{n} : entries_[n - 1].force() + entries_[n - 2].force();
      });
    }
  }

  // The entries are built before any thread reads the table and never replaced: threads share
  // the cells, not the vector's slots.
  std::uint64_t operator[](std::size_t n) const { return entries_[n].force(); }
  long runs() const { return runs_.load(); }

 private:
  std::vector<Lazy<std::uint64_t>> entries_;
  std::atomic<long> runs_{0};
};

}  // namespace

int main() {
  constexpr std::size_t size = 90;
  const FibonacciTable table(size);

  // Thread t visits every entry once, k * stride modulo the size for k = 0, 1, ..., its stride
  // prime to the size, so that the threads meet on the same entries in different orders; odd
  // threads walk from the top.
  constexpr std::size_t strides[] = {1, 7, 11, 13};
  std::vector<std::uint64_t> seen(std::size(strides));
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < std::size(strides); ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t k = 0; k < size; ++k) {
        const std::size_t n = k * strides[t] % size;
        (void)table[t % 2 == 0 ? n : size - 1 - n];
      }
      seen[t] = table[size - 1];
    });
  }
  for (auto& thread : threads) thread.join();

  std::cout << "fib(" << size - 1 << ") = " << table[size - 1] << '\n';
  std::cout << "computations run: " << table.runs() << " for " << size << " entries, "
            << threads.size() << " threads\n";
  bool agreed = true;
  for (const std::uint64_t value : seen) agreed = agreed && value == 1779979416004714189ULL;
  return table.runs() == static_cast<long>(size) && agreed ? 0 : 1;
}
