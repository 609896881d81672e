// A cell of Bottom could never hold a value, so the type itself is rejected.
// expect-error: Lazy<Bottom> cannot exist
#include <kestrane/PropositionalLogic.hpp>

int main() { return sizeof(PropositionalLogic::Lazy<PropositionalLogic::Bottom>) == 0; }
