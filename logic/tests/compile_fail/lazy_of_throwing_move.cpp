// Storing a value must not fail after the computation succeeded, so its move may not throw.
// expect-error: a cell's value type must be nothrow move constructible
#include <kestrane/PropositionalLogic.hpp>

struct ThrowingMove {
  ThrowingMove() = default;
  ThrowingMove(ThrowingMove&&) noexcept(false) {}
};

int main() { return sizeof(PropositionalLogic::Lazy<ThrowingMove>) == 0; }
