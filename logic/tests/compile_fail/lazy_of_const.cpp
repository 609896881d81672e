// Values are immutable already; a const value type would only stop the cell from storing it.
// expect-error: Lazy<T> holds a plain object type
#include <kestrane/PropositionalLogic.hpp>

int main() { return sizeof(PropositionalLogic::Lazy<const int>) == 0; }
