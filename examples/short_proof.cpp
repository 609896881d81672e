// A short proof: from "rain wets the street" (A → B), "a wet street is slippery" (B → C) and
// "it rains" (A), conclude "the street is slippery" (C), in two steps:
//
//   1. hypothetical syllogism (exercise1): (A → B) ∧ (B → C) ⊢ A → C
//   2. modus ponens (example2):             (A → C) ∧ A ⊢ C
//
// Each proposition is a type whose values are its evidence; the compiler checks every step. The
// evidence is computed only when the conclusion is asked for, and each premise's function runs
// once. Exits with status 1 if the evidence or the number of runs differs from that.
#include <kestrane/PropositionalLogic.hpp>

#include <iostream>
#include <string>

namespace {

using namespace PropositionalLogic;

struct Rain {
  double millimetres;
};
struct WetStreet {
  double water_film_mm;
};
struct Slippery {
  std::string warning;
};

int calls = 0;

}  // namespace

int main() {
  const Fn<Rain, WetStreet> rain_wets([](const Lazy<Rain>& rain) {
    ++calls;
    return WetStreet{rain.force().millimetres / 10};
  });
  const Fn<WetStreet, Slippery> wet_is_slippery([](const Lazy<WetStreet>& street) {
    ++calls;
    return Slippery{"slippery: " + std::to_string(street.force().water_film_mm) + " mm of water"};
  });
  const auto it_rains = Lazy<Rain>::deferred([] {
    ++calls;
    return Rain{4.0};
  });

  // Step 1: A → C from A → B and B → C.
  // Plain values (the two functions, the pair) become cells already evaluated; a cell
  // given (it_rains) is taken as it is, still deferred.
  const Proposition<Fn<Rain, Slippery>> rain_is_slippery =
      exercise1(Proof(Pair(rain_wets, wet_is_slippery)));
  // Step 2: C from A → C and A.
  const Proposition<Slippery> conclusion =
      example2(Proof(Pair(rain_is_slippery.content(), it_rains)));

  std::cout << "proved: " << show(conclusion) << " (" << calls << " functions run so far)\n";
  const Slippery& evidence = derive(conclusion);
  std::cout << "evidence: " << evidence.warning << " (" << calls << " functions run)\n";
  return calls == 3 && evidence.warning == "slippery: 0.400000 mm of water" ? 0 : 1;
}
