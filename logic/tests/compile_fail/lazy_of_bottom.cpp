// A cell of Bottom may exist (the conclusion of a contradiction), but nothing can ever be put
// into one: there is no Bottom value to make an evaluated cell from.
// expect-error: deleted (function|constructor of).*Bottom
#include <kestrane/PropositionalLogic.hpp>

int main() { (void)PropositionalLogic::Lazy<PropositionalLogic::Bottom>::evaluated({}); }
