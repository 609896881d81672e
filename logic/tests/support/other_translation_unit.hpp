// Library constants converted to function values in a translation unit of their own, so that a
// test can check that every unit of a program sees the very same constant.
#pragma once

#include <kestrane/PropositionalLogic.hpp>

namespace kestrane_test {

PropositionalLogic::Fn<PropositionalLogic::Proposition<int>, int> derive_from_another_unit();

}  // namespace kestrane_test
