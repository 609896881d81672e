// Cells against plain code: what laziness costs where every value is needed, and what it saves
// where few are.
//
//  EditDistance/plain   the edit distance of two strings of `size` characters, the usual loop
//                       over a table of size x size numbers; per table entry.
//  EditDistance/cells   the same table as size x size cells, each computed from the three cells
//                       it depends on when first forced, forced from the last; per table entry.
//                       Every cell is needed: this is what a cell costs over a plain value.
//  SparseUse/eager      `count` values, each a few hundred nanoseconds of work, computed up front,
//                       of which one in a hundred is read; per value.
//  SparseUse/cells      the same values as deferred cells: only those read are computed.
//
// The counter batch is the number of items per iteration (report.py divides by it).

#include <kestrane/PropositionalLogic.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace kestrane_bench {
namespace {

using PropositionalLogic::Lazy;

// Two strings that differ in about a third of their places.
std::string text(std::size_t size, unsigned seed) {
  std::string result(size, 'a');
  unsigned state = seed;
  for (char& c : result) {
    state = state * 1103515245U + 12345U;
    c = static_cast<char>('a' + (state >> 16) % 3);
  }
  return result;
}

long edit_distance_plain(const std::string& a, const std::string& b) {
  const std::size_t columns = b.size() + 1;
  std::vector<long> table((a.size() + 1) * columns);
  for (std::size_t i = 0; i <= a.size(); ++i) {
    for (std::size_t j = 0; j <= b.size(); ++j) {
      long& entry = table[i * columns + j];
      if (i == 0 || j == 0) {
        entry = static_cast<long>(i + j);
      } else {
        entry = std::min({table[(i - 1) * columns + j] + 1, table[i * columns + j - 1] + 1,
                          table[(i - 1) * columns + j - 1] + (a[i - 1] != b[j - 1] ? 1 : 0)});
      }
    }
  }
  return table.back();
}

long edit_distance_cells(const std::string& a, const std::string& b) {
  const std::size_t columns = b.size() + 1;
  std::vector<Lazy<long>> table((a.size() + 1) * columns);
  for (std::size_t i = 0; i <= a.size(); ++i) {
    for (std::size_t j = 0; j <= b.size(); ++j) {
      table[i * columns + j] = Lazy<long>::deferred([&table, &a, &b, columns, i, j] {
        if (i == 0 || j == 0) return static_cast<long>(i + j);
        return std::min(
            {table[(i - 1) * columns + j].force() + 1, table[i * columns + j - 1].force() + 1,
             table[(i - 1) * columns + j - 1].force() + (a[i - 1] != b[j - 1] ? 1 : 0)});
      });
    }
  }
  // Forced row by row, so that no force nests deeper than one level.
  for (const Lazy<long>& cell : table) (void)cell.force();
  return table.back().force();
}

template <long (*edit_distance)(const std::string&, const std::string&)>
void edit_distance_bench(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::string a = text(size, 1);
  const std::string b = text(size, 2);
  const long expected = edit_distance_plain(a, b);
  for (auto _ : state) {
    const long distance = edit_distance(a, b);
    if (distance != expected) state.SkipWithError("wrong edit distance");
    benchmark::DoNotOptimize(distance);
  }
  state.counters["batch"] = static_cast<double>((size + 1) * (size + 1));
}

// A few hundred nanoseconds of work that the optimiser cannot skip.
long work(long seed) {
  long x = seed;
  for (int i = 0; i < 200; ++i) {
    x = x * 6364136223846793005L + 1442695040888963407L;
    benchmark::DoNotOptimize(x);
  }
  return x;
}

constexpr std::size_t sparse_count = 10'000;
constexpr std::size_t sparse_stride = 100;

void sparse_use_eager(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<long> values(sparse_count);
    for (std::size_t i = 0; i < sparse_count; ++i) values[i] = work(static_cast<long>(i));
    long sum = 0;
    for (std::size_t i = 0; i < sparse_count; i += sparse_stride) sum += values[i];
    benchmark::DoNotOptimize(sum);
  }
  state.counters["batch"] = static_cast<double>(sparse_count);
}

void sparse_use_cells(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<Lazy<long>> values;
    values.reserve(sparse_count);
    for (std::size_t i = 0; i < sparse_count; ++i) {
      values.push_back(Lazy<long>::deferred([i] { return work(static_cast<long>(i)); }));
    }
    long sum = 0;
    for (std::size_t i = 0; i < sparse_count; i += sparse_stride) sum += values[i].force();
    benchmark::DoNotOptimize(sum);
  }
  state.counters["batch"] = static_cast<double>(sparse_count);
}

}  // namespace

BENCHMARK(edit_distance_bench<edit_distance_plain>)->Name("EditDistance/plain")->Arg(300);
BENCHMARK(edit_distance_bench<edit_distance_cells>)->Name("EditDistance/cells")->Arg(300);
BENCHMARK(sparse_use_eager)->Name("SparseUse/eager");
BENCHMARK(sparse_use_cells)->Name("SparseUse/cells");

}  // namespace kestrane_bench
