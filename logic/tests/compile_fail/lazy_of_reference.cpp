// A cell holds an object of its own; a reference would dangle once its referent dies.
// expect-error: Lazy<T> holds a plain object type
#include <kestrane/PropositionalLogic.hpp>

int main() { return sizeof(PropositionalLogic::Lazy<int&>) == 0; }
