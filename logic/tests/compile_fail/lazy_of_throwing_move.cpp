// Storing a value must not fail after the computation succeeded, so its move may not throw. The
// type may be named in Lazy<T> (T may still be incomplete there); making a cell checks it.
// expect-error: a cell's value type must be nothrow move constructible
#include <kestrane/PropositionalLogic.hpp>

struct ThrowingMove {
  ThrowingMove() = default;
  ThrowingMove(ThrowingMove&&) noexcept(false) {}
};

int main() { return PropositionalLogic::Lazy<ThrowingMove>::evaluated(ThrowingMove()).empty(); }
