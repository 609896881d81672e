// Kestrane's proof kernel: propositional logic as programs, on a call-by-need runtime.
//
// A proposition is a type and a proof is a value of that type: A → B is Fn<A, B>, A ∧ B is
// Pair<A, B>, A ∨ B is Either<A, B>, falsity is Bottom and ¬A is Not<A>. Proposition<A> boxes the
// evidence for A. The theorems take proofs of their premises and return a proof of their
// conclusion; the compiler checks every statement.
//
// Every component of evidence is a Lazy cell, computed when something needs it, at most once, and
// shared by everyone who holds it. Each theorem says which cells it forces before it returns and
// which it leaves deferred, and so when, and how often, the caller's own functions run.
//
//   config.hpp        what a program needs: C++20 and exceptions, checked first
//   version.hpp       KESTRANE_VERSION and its components
//   lazy.hpp          Lazy cells: evaluated, deferred, force; the library's exceptions
//   function.hpp      Fn function values, Not, PartialApplication, deferred_application
//   evidence.hpp      Pair, Triple, Either with Left and Right, Bottom, absurd
//   proposition.hpp   Proposition, Proof, derive, example3, p
//   conjunction.hpp   example1, example2, exercise5, exercise1
//   disjunction.hpp   exercise6 (also exercise2), exercise4, exercise3
//   decidability.hpp  Decidable, lem, exercise11, exercise7
//   prove.hpp         prove<Statement>(): a statement's proof, found by the compiler
//   memory.hpp        limit_block_cache, BlockCacheLimit: the per-thread cache of free blocks
//   show.hpp          show and operator<<: evidence as text, without forcing anything
#pragma once

#include <kestrane/config.hpp>
#include <kestrane/version.hpp>
#include <kestrane/logic/lazy.hpp>
#include <kestrane/logic/function.hpp>
#include <kestrane/logic/evidence.hpp>
#include <kestrane/logic/proposition.hpp>
#include <kestrane/logic/conjunction.hpp>
#include <kestrane/logic/disjunction.hpp>
#include <kestrane/logic/decidability.hpp>
#include <kestrane/logic/prove.hpp>
#include <kestrane/logic/memory.hpp>
#include <kestrane/logic/stacks.hpp>
#include <kestrane/logic/show.hpp>
