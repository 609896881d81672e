// The operations of the plugin (see plugin.hpp).
#include "plugin.hpp"

#include <utility>

namespace kestrane_plugin {
namespace {

using namespace PropositionalLogic;

// Builds `length` cells, each adding 1 to the one below, so the result equals length: 3 gives 3,
// and 0 or less gives 0.
long force_chain(long length) {
  Lazy<long> cell = Lazy<long>::evaluated(0);
  for (long i = 0; i < length; ++i) {
    // The move hands the only handle of the lower cell to the new computation and leaves `cell`
    // empty until the assignment refills it.
    cell = Lazy<long>::deferred([below = std::move(cell)] { return below.force() + 1; });
  }
  return cell.force();
}

constexpr Operations operations{
    [](Lazy<int>& cell) { cell = Lazy<int>(); },
    [](Lazy<int>& cell) { Lazy<int> taken = std::move(cell); },
    [](Fn<int, int>& f) { f = Fn<int, int>(); },
    [](Fn<int, int>& f) { Fn<int, int> taken = std::move(f); },
    [](Constant& f) { f = derive; },
    &force_chain,
};

}  // namespace
}  // namespace kestrane_plugin

const kestrane_plugin::Operations* kestrane_plugin_operations() {
  return &kestrane_plugin::operations;
}
