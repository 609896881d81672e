// The plugin's side (see second_runtime.hpp): everything of the runtime here comes from the copy
// of kestrane-logic linked into this shared object.
#include "second_runtime.hpp"

#include <utility>

namespace second_runtime {

int force(const PropositionalLogic::Lazy<int>& cell) { return cell.force(); }

PropositionalLogic::Lazy<int> deferred(std::function<int()> computation) {
  return PropositionalLogic::Lazy<int>::deferred(std::move(computation));
}

}  // namespace second_runtime
