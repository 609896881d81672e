// The entry point of kestrane-bench. It starts (and joins) a thread before any benchmark runs:
// once a process has had a second thread, the C++ runtime stops taking single-threaded shortcuts
// (shared_ptr's reference counts turn into atomic operations, for one), and users' programs that
// share cells between threads pay for that; so do the baselines here.
#include <benchmark/benchmark.h>

#include <thread>

int main(int argc, char** argv) {
  std::thread([] {}).join();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
