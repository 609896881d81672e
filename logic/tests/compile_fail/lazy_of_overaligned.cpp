// A cell's payload sits right after its header, which leaves room for 16-byte alignment at most.
// expect-error: over-aligned types cannot be held in a cell
#include <kestrane/PropositionalLogic.hpp>

struct alignas(64) Wide {
  char bytes[64];
};

int main() { return sizeof(PropositionalLogic::Lazy<Wide>) == 0; }
