// kestrane-prover-bench: runs kestrane-prove over the twelve ILTP families (generated from their
// definitions), one process per problem, and reports per family how many were decided within
// 1 s and within the time limit, the median and worst times, the largest counter-model and the
// peak memory. Every answer is compared with the family's known validity; a wrong one is
// reported and makes the exit code 1.
//
// Times are the process's processor time (user and system, from wait4), which other work on a
// shared machine disturbs least; the wall-clock time is reported beside them. The prover is
// stopped after --wall-limit seconds of wall-clock time (default 120), and a problem counts as
// decided within T when it was answered in at most T seconds of processor time.
//
//   kestrane-prover-bench [--prove PATH] [--families 201,207] [--sizes 1-50] [--time-limit S]
//                         [--wall-limit S] [--skip-pigeon-hole-from N] [--details]
#include <kestrane/prover/benchmark_families.hpp>
#include <kestrane/prover/parse.hpp>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace kestrane::prover;

struct Run {
  std::string name;
  std::string status;
  double seconds = 0;  // processor time
  double wall_seconds = 0;
  long peak_kib = 0;
  long worlds = 0;   // counter-model size, for CounterSatisfiable
  long learned = 0;  // clauses learned, for every answer
  bool wrong = false;
};

// Runs the prover on one file, capturing its standard output and its resource use.
Run run_prover(const std::string& prove, const std::string& file, double limit) {
  Run run;
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) std::exit(2);
  std::string limit_text = std::to_string(limit);
  auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    dup2(pipe_ends[1], STDOUT_FILENO);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    execl(prove.c_str(), prove.c_str(), "--model", "--statistics", "--time-limit",
          limit_text.c_str(), file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipe_ends[1]);
  std::string out;
  char buffer[65536];
  for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  close(pipe_ends[0]);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  run.wall_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  run.peak_kib = usage.ru_maxrss;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with("% SZS status ")) {
      std::istringstream words(line.substr(13));
      words >> run.status;
    } else if (line.starts_with("world ")) {
      ++run.worlds;
    } else if (line.starts_with("% statistics:")) {
      auto at = line.find("learned-clauses ");
      if (at != std::string::npos) run.learned = std::atol(line.c_str() + at + 16);
    }
  }
  if (run.status.empty()) run.status = "Crashed";
  return run;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string seconds_text(double s) {
  char text[32];
  std::snprintf(text, sizeof text, s < 10 ? "%.3f" : "%.1f", s);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::string prove = KESTRANE_PROVE_PATH;
  std::vector<int> families;
  int first_size = 1, last_size = 50, skip_pigeon_hole_from = 0;
  double limit = 10, wall_limit = 120;
  bool details = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&] {
      if (i + 1 >= argc) {
        std::cerr << "kestrane-prover-bench: " << a << " needs a value\n";
        std::exit(2);
      }
      return std::string(argv[++i]);
    };
    if (a == "--prove") {
      prove = value();
    } else if (a == "--families") {
      std::istringstream list(value());
      for (std::string item; std::getline(list, item, ',');) families.push_back(std::stoi(item));
    } else if (a == "--sizes") {
      std::string range = value();
      auto dash = range.find('-');
      first_size = std::stoi(range.substr(0, dash));
      last_size = dash == std::string::npos ? first_size : std::stoi(range.substr(dash + 1));
    } else if (a == "--time-limit") {
      limit = std::stod(value());
    } else if (a == "--wall-limit") {
      wall_limit = std::stod(value());
    } else if (a == "--skip-pigeon-hole-from") {
      skip_pigeon_hole_from = std::stoi(value());
    } else if (a == "--details") {
      details = true;
    } else {
      std::cerr << "usage: kestrane-prover-bench [--prove PATH] [--families 201,207] "
                   "[--sizes 1-50] [--time-limit S] [--skip-pigeon-hole-from N] [--details]\n";
      return 2;
    }
  }
  if (families.empty())
    for (int f = 201; f <= 212; ++f) families.push_back(f);

  std::filesystem::path directory = std::filesystem::temp_directory_path() /
                                    ("kestrane-prover-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(directory);

  std::cout
      << "| family | problems | within 1 s | within " << limit
      << " s | median time (s) | worst time (s) | worst wall time (s) | largest model (worlds) | "
         "most learned clauses | peak memory (MiB) |\n|---|---|---|---|---|---|---|---|---|---|\n";
  bool any_wrong = false;
  std::vector<Run> all;
  for (int family : families) {
    std::vector<Run> runs;
    for (int size = first_size; size <= last_size; ++size) {
      if (family == 202 && skip_pigeon_hole_from > 0 && size >= skip_pigeon_hole_from) continue;
      FormulaStore store;
      Problem problem = benchmark_problem(store, family, size);
      std::filesystem::path file = directory / (problem.name + ".p");
      std::ofstream(file) << to_tptp(problem);
      Run run = run_prover(prove, file.string(), wall_limit);
      std::filesystem::remove(file);
      run.name = problem.name;
      std::string expected = benchmark_family_valid(family) ? "Theorem" : "CounterSatisfiable";
      bool decided = run.status == "Theorem" || run.status == "CounterSatisfiable";
      run.wrong = decided && run.status != expected;
      any_wrong = any_wrong || run.wrong;
      if (details || run.wrong)
        std::cerr << run.name << " " << run.status << (run.wrong ? " WRONG" : "") << " "
                  << seconds_text(run.seconds) << " s (wall " << seconds_text(run.wall_seconds)
                  << " s) " << run.peak_kib / 1024 << " MiB worlds " << run.worlds << " learned "
                  << run.learned << "\n";
      runs.push_back(run);
    }
    int within_one = 0, within_limit = 0;
    double worst = 0, worst_wall = 0;
    long worlds = 0, learned = 0, peak = 0;
    std::vector<double> times;
    for (const Run& r : runs) {
      bool decided = (r.status == "Theorem" || r.status == "CounterSatisfiable") && !r.wrong;
      if (decided && r.seconds <= 1) ++within_one;
      if (decided && r.seconds <= limit) ++within_limit;
      times.push_back(r.seconds);
      worst = std::max(worst, r.seconds);
      worst_wall = std::max(worst_wall, r.wall_seconds);
      worlds = std::max(worlds, r.worlds);
      learned = std::max(learned, r.learned);
      peak = std::max(peak, r.peak_kib);
    }
    std::cout << "| SYJ" << family << " | " << runs.size() << " | " << within_one << " | "
              << within_limit << " | " << seconds_text(median(times)) << " | "
              << seconds_text(worst) << " | " << seconds_text(worst_wall) << " | " << worlds
              << " | " << learned << " | " << (peak + 1023) / 1024 << " |" << std::endl;
    all.insert(all.end(), runs.begin(), runs.end());
  }
  std::filesystem::remove_all(directory);
  std::cout << "\nNot decided within " << limit << " s of processor time:";
  bool none = true;
  for (const Run& r : all)
    if ((r.status != "Theorem" && r.status != "CounterSatisfiable") || r.seconds > limit) {
      std::cout << " " << r.name << " (" << r.status << ", " << seconds_text(r.seconds) << " s)";
      none = false;
    }
  std::cout << (none ? " none" : "") << "\n";
  if (any_wrong) std::cout << "WRONG ANSWERS: see standard error\n";
  return any_wrong ? 1 : 0;
}
