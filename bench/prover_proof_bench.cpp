// kestrane-prover-proof-bench: how far the proof search goes on the six valid ILTP families
// (generated from their definitions). For each family and size in turn it finds the proof with
// the SAT-based decider as oracle, checks it with the proof checker, and prints the proof's size
// (distinct sequents), the search's and the check's wall-clock times; a family stops at its
// first size not proved within the time limit, or whose proof the checker rejects (which makes
// the exit code 1). A table of the largest size proved per family ends the report.
//
// Times are wall-clock, in this process, on whatever else the machine runs: read them as rough.
//
//   kestrane-prover-proof-bench [--families 201,202] [--sizes 1-50] [--time-limit 10]
#include <kestrane/prover/benchmark_families.hpp>
#include <kestrane/prover/proof_checker.hpp>
#include <kestrane/prover/proof_search.hpp>

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace kestrane::prover;
using Clock = std::chrono::steady_clock;

struct Outcome {
  bool proved = false;
  bool rejected = false;
  std::string why;  // when not proved
  std::size_t steps = 0;
  double search_seconds = 0;
  double check_seconds = 0;
};

Outcome prove(int family, int size, double limit) {
  Outcome outcome;
  FormulaStore store;
  const Problem problem = benchmark_problem(store, family, size);
  const Sequent sequent = problem.sequent(store);
  SearchLimits limits;
  const Clock::time_point start = Clock::now();
  limits.deadline =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limit));
  try {
    const Proof proof = find_proof(store, sequent, limits);
    const Clock::time_point found = Clock::now();
    const ProofVerdict verdict = check_proof(proof, sequent);
    outcome.check_seconds = std::chrono::duration<double>(Clock::now() - found).count();
    outcome.search_seconds = std::chrono::duration<double>(found - start).count();
    outcome.steps = proof.size();
    outcome.proved = verdict.accepted;
    outcome.rejected = !verdict.accepted;
    if (!verdict.accepted) outcome.why = "rejected at step " + std::to_string(verdict.step);
  } catch (const std::exception& e) {
    outcome.search_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    outcome.why = e.what();
  }
  return outcome;
}

// The search recurses once per step of a branch: run it on a thread with a large stack, as
// kestrane-prove does.
Outcome prove_on_large_stack(int family, int size, double limit) {
  struct Job {
    int family, size;
    double limit;
    Outcome outcome;
    std::exception_ptr error;
  } job{family, size, limit, {}, nullptr};
  const auto body = [](void* argument) -> void* {
    Job& j = *static_cast<Job*>(argument);
    try {
      j.outcome = prove(j.family, j.size, j.limit);
    } catch (...) {
      j.error = std::current_exception();
    }
    return nullptr;
  };
  pthread_attr_t attributes;
  pthread_t thread;
  const bool started = pthread_attr_init(&attributes) == 0 &&
                       pthread_attr_setstacksize(&attributes, std::size_t{1} << 29) == 0 &&
                       pthread_create(&thread, &attributes, body, &job) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) return prove(family, size, limit);
  pthread_join(thread, nullptr);
  if (job.error) std::rethrow_exception(job.error);
  return job.outcome;
}

std::vector<int> parse_list(const std::string& text) {
  std::vector<int> values;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) values.push_back(std::stoi(item));
  return values;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> families{201, 202, 203, 204, 205, 206};
  int first = 1, last = 50;
  double limit = 10;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) {
      std::cerr << "usage: kestrane-prover-proof-bench [--families 201,202] [--sizes 1-50] "
                   "[--time-limit S]\n";
      return 2;
    }
    const std::string value = argv[++i];
    if (option == "--families") {
      families = parse_list(value);
    } else if (option == "--sizes") {
      const std::size_t dash = value.find('-');
      first = std::stoi(value.substr(0, dash));
      last = dash == std::string::npos ? first : std::stoi(value.substr(dash + 1));
    } else if (option == "--time-limit") {
      limit = std::stod(value);
    } else {
      std::cerr << "unknown option " << option << "\n";
      return 2;
    }
  }
  for (int family : families) {
    if (!benchmark_family_valid(family)) {
      std::cerr << "SYJ" << family << " is not a valid family: it has no proofs\n";
      return 2;
    }
  }
  bool any_rejected = false;
  std::ostringstream table;
  table << "| family | largest size proved | proof size (sequents) | search (s) | check (s) |\n"
           "|---|---|---|---|---|\n";
  for (int family : families) {
    int largest = 0;
    Outcome best;
    for (int size = first; size <= last; ++size) {
      const Outcome outcome = prove_on_large_stack(family, size, limit);
      char line[160];
      if (outcome.proved) {
        std::snprintf(line, sizeof line, "SYJ%d+1.%03d  %zu sequents  search %.3f s  check %.3f s",
                      family, size, outcome.steps, outcome.search_seconds, outcome.check_seconds);
      } else {
        std::snprintf(line, sizeof line, "SYJ%d+1.%03d  not proved (%s) after %.3f s", family, size,
                      outcome.why.c_str(), outcome.search_seconds);
      }
      std::cout << line << std::endl;
      any_rejected = any_rejected || outcome.rejected;
      if (!outcome.proved || outcome.search_seconds + outcome.check_seconds > limit) break;
      largest = size;
      best = outcome;
    }
    char row[160];
    std::snprintf(row, sizeof row, "| SYJ%d | %d | %zu | %.3f | %.3f |\n", family, largest,
                  best.steps, best.search_seconds, best.check_seconds);
    table << row;
  }
  std::cout << "\n" << table.str();
  return any_rejected ? 1 : 0;
}
