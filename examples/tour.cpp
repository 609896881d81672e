// The Kestrane tour: proofs as programs on real values.
#include <kestrane/PropositionalLogic.hpp>

#include <cstdio>

int main() {
  using namespace PropositionalLogic;
  auto answer = Lazy<long>::deferred([] {
    std::puts("  [computing the premise]");
    return 41L;
  });
  auto successor = evaluated(Fn<long, long>([](const Lazy<long>& x) {
    std::puts("  [calling the successor function]");
    return x.force() + 1;
  }));
  auto proof = exercise5(Proof(evaluated(Pair<long, Fn<long, long>>(answer, successor))));
  std::puts("exercise5 returned; nothing has run yet");
  std::printf("derive: %ld\n", derive(proof));
  std::printf("derive again: %ld\n", derive(proof));
}
