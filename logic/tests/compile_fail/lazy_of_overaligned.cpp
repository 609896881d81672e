// A cell's payload sits right after its header, which leaves room for 16-byte alignment at most.
// The type may be named in Lazy<T>; forcing (or making) a cell checks it.
// expect-error: over-aligned types cannot be held in a cell
#include <kestrane/PropositionalLogic.hpp>

struct alignas(64) Wide {
  char bytes[64];
};

int main() { return PropositionalLogic::Lazy<Wide>().force().bytes[0]; }
