// libFuzzer target: the fuzzer's bytes choose a proof program (support/program_generator.hpp),
// which runs on the library and on the reference model. Any difference (an outcome, a run count
// or a cell's state) is printed and aborts, so that libFuzzer keeps the input as a crash.
#include "../support/program_generator.hpp"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace differential = kestrane_test::differential;
  differential::Choices choices(data, size);
  differential::Program program = differential::generate(choices, /*threads_allowed=*/false);
  const std::vector<std::string> differences = differential::run(program);
  if (!differences.empty()) {
    for (const auto& difference : differences) std::fprintf(stderr, "%s\n", difference.c_str());
    std::abort();
  }
  return 0;
}
