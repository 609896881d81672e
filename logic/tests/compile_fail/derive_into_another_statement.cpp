// derive gives back the statement that was boxed: a box of int does not derive a long.
// expect-error: DeriveOperation.*Fn<.*Proposition<int>, long
#include <kestrane/PropositionalLogic.hpp>

using namespace PropositionalLogic;

int main() {
  const Fn<Proposition<int>, long> wrong = derive;
  return wrong.empty() ? 1 : 0;
}
