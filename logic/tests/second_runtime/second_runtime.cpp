// The plugin's side (see second_runtime.hpp): everything of the runtime here comes from the copy
// of kestrane-logic linked into this shared object.
#include "second_runtime.hpp"

#include <utility>

namespace second_runtime {

int force(const PropositionalLogic::Lazy<int>& cell) { return cell.force(); }

PropositionalLogic::Lazy<int> deferred(std::function<int()> computation) {
  return PropositionalLogic::Lazy<int>::deferred(std::move(computation));
}

bool sleeps_on_a_cell(std::uint64_t thread_id) noexcept {
  return PropositionalLogic::detail::sleeps_on_a_cell(thread_id);
}

}  // namespace second_runtime
