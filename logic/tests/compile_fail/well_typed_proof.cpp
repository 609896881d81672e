// Control: a well-typed use of the kernel compiles in this setup, so the rejections of the other
// snippets come from what they do wrong and not from how they are compiled.
// expect-success
#include <kestrane/PropositionalLogic.hpp>

using namespace PropositionalLogic;

int main() {
  const Fn<int, long> widen([](const Lazy<int>& x) { return long{x.force()}; });
  const auto premises = Proof(Lazy<Pair<int, Fn<int, long>>>::evaluated(
      Pair<int, Fn<int, long>>(Lazy<int>::evaluated(1), Lazy<Fn<int, long>>::evaluated(widen))));
  const long conclusion = derive(exercise5(premises));
  return conclusion == 1 ? 0 : 1;
}
