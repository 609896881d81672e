// A computation is destroyed where no failure can be reported, so its destructor may not throw.
// expect-error: a cell's computation must be nothrow destructible
#include <kestrane/PropositionalLogic.hpp>

struct ThrowingDestructor {
  ~ThrowingDestructor() noexcept(false) {}
};

int main() {
  auto cell = PropositionalLogic::Lazy<int>::deferred([guard = ThrowingDestructor()] { return 1; });
  return cell.empty() ? 1 : 0;
}
