// The twelve propositional benchmark families of the ILTP library (SYJ201 to SYJ212), built from
// their definitions for any size, so that tests and benchmarks need no files and can go past
// the sizes that the library ships.
//
// Each problem is built as the library's files write it: the same atom names (SYJ202 and SYJ208
// name the atom for pigeon p in hole h by writing the two numbers side by side, "o" p h, so from
// 11 pigeons on some names stand for two atoms, as in the files), the same split into axioms and
// conjecture, and the same grouping of every connective, so that a file parsed into the same
// store yields the very same formulas.
//
//   201  de Bruijn's formulas                    207  their invalid variant
//   202  pigeon-hole, N+1 pigeons in N holes      208  its invalid variant
//   203  formulas that need many contractions     209  their invalid variant
//   204  exponential normal proofs only           210  their invalid variant
//   205  Korn and Kreitz                          211  their invalid variant
//   206  equivalences                             212  their invalid variant
// Families 201 to 206 are valid (Theorem) at every size, 207 to 212 invalid (CounterSatisfiable).
#pragma once

#include <kestrane/prover/formula.hpp>
#include <kestrane/prover/parse.hpp>

namespace kestrane::prover {

// The problem of family `family` (201 to 212) at size `size` (1 or more), named as the library
// names its file without the ".p" ("SYJ201+1.003"); std::invalid_argument for anything else.
Problem benchmark_problem(FormulaStore& store, int family, int size);

// Whether the family is valid at every size (201 to 206).
bool benchmark_family_valid(int family);

}  // namespace kestrane::prover
