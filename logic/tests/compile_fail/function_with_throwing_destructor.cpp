// A function body is destroyed where no failure can be reported, so its destructor may not throw.
// expect-error: a function value's body must be nothrow destructible
#include <kestrane/PropositionalLogic.hpp>

using namespace PropositionalLogic;

struct ThrowingDestructor {
  ~ThrowingDestructor() noexcept(false) {}
};

int main() {
  const Fn<int, int> function(
      [guard = ThrowingDestructor()](const Lazy<int>& x) { return x.force(); });
  return function.empty() ? 1 : 0;
}
