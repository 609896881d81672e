// Part of the parent project that embeds Kestrane: a proof on real values
// through the static kernel. Prints 42, computing the premise once.
#include <kestrane/PropositionalLogic.hpp>

#include <iostream>

int main() {
  using namespace PropositionalLogic;
  int premise_runs = 0;
  auto premise = Lazy<long>::deferred([&premise_runs] {
    ++premise_runs;
    return 41L;
  });
  auto step = evaluated(Fn<long, long>([](const Lazy<long>& x) { return x.force() + 1; }));
  Proposition<long> b = exercise5(Proof(evaluated(Pair<long, Fn<long, long>>(premise, step))));
  const int runs_before = premise_runs;
  const long value = derive(b);
  std::cout << "value=" << value << " runs_before=" << runs_before << " runs_after=" << premise_runs
            << '\n';
}
