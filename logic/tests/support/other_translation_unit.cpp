// Library constants converted to function values away from the tests that compare them.
#include "other_translation_unit.hpp"

namespace kestrane_test {

PropositionalLogic::Fn<PropositionalLogic::Proposition<int>, int> derive_from_another_unit() {
  return PropositionalLogic::derive;
}

}  // namespace kestrane_test
