// Random differential test: thousands of seeded proof programs (theorems composed over evaluated,
// deferred, counting and failing premises, forced in random orders from one thread or several),
// each run on the library and on the reference model of support/program_generator.hpp, with
// every outcome, run count and cell state compared. A failing case prints its seed; setting
// KESTRANE_DIFFERENTIAL_SEED to it runs that case alone.
#include "support/program_generator.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

namespace differential = kestrane_test::differential;

// Seeds per run: enough that every kind of premise meets every theorem many times over, small
// enough for the sanitizer builds.
constexpr std::uint64_t single_thread_cases = 3000;
constexpr std::uint64_t multi_thread_cases = 1000;

std::optional<std::uint64_t> seed_from_environment() {
  if (const char* text = std::getenv("KESTRANE_DIFFERENTIAL_SEED")) {
    return std::strtoull(text, nullptr, 10);
  }
  return std::nullopt;
}

// Runs the case of `seed`; reports its differences with the seed, and whether there were none.
bool run_case(std::uint64_t seed, bool threads_allowed) {
  differential::Choices choices(seed);
  differential::Program program = differential::generate(choices, threads_allowed);
  const std::vector<std::string> differences = differential::run(program);
  if (differences.empty()) return true;
  std::string report;
  for (const auto& difference : differences) report += "\n  " + difference;
  ADD_FAILURE() << "seed " << seed << (threads_allowed ? " (threads allowed)" : "") << ", "
                << program.threads << " thread(s):" << report;
  return false;
}

void run_cases(std::uint64_t first, std::uint64_t count, bool threads_allowed) {
  if (auto seed = seed_from_environment()) {
    run_case(*seed, threads_allowed);
    return;
  }
  int failures = 0;
  for (std::uint64_t seed = first; seed < first + count && failures < 5; ++seed) {
    failures += run_case(seed, threads_allowed) ? 0 : 1;
  }
}

TEST(Differential, SingleThreadedPrograms) { run_cases(1, single_thread_cases, false); }

// Seeds of their own, so that the programs differ from the single-threaded ones.
TEST(Differential, ProgramsOnSeveralThreads) { run_cases(1'000'000, multi_thread_cases, true); }

// The generator draws on every theorem and every kind of premise, and the model predicts both
// values and failures: over the seeds of one run, operations end in values and in failures from
// each step, and sources run zero, one and several times.
TEST(Differential, SeedsCoverValuesFailuresAndRetries) {
  int values = 0;
  int failures_in_first_step = 0;
  int failures_in_later_steps = 0;
  int sources_never_run = 0;
  int sources_run_once = 0;
  int sources_rerun = 0;
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    differential::Choices choices(seed);
    differential::Program program = differential::generate(choices, false);
    for (const auto& operation : program.operations) {
      const differential::Outcome outcome = differential::perform_model(operation);
      if (!outcome.failed) {
        ++values;
      } else if (outcome.step == 1) {
        ++failures_in_first_step;
      } else {
        ++failures_in_later_steps;
      }
    }
    for (int source = 0; source < static_cast<int>(program.recorder->sources()); ++source) {
      const int runs = program.recorder->model_runs(source);
      (runs == 0 ? sources_never_run : runs == 1 ? sources_run_once : sources_rerun) += 1;
    }
  }
  EXPECT_GT(values, 100);
  EXPECT_GT(failures_in_first_step, 100);
  EXPECT_GT(failures_in_later_steps, 20);
  EXPECT_GT(sources_never_run, 100);
  EXPECT_GT(sources_run_once, 100);
  EXPECT_GT(sources_rerun, 20);
}

}  // namespace
