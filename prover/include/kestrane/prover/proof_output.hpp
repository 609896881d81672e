// A proof's two printed forms: the derivation as text (what `kestrane-prove --proof` shows) and
// the derivation as a C++ program that builds the proof with Kestrane's kernel (`--cpp`).
//
// The text form lists the distinct sequents of the DAG, premises first, one per line, numbered
// from 1: `[n] hypotheses |- goal   rule (on principal) from [i] [j]`. A subproof used twice is
// printed once and referred to by its number.
//
// The program form states the theorem as a type and proves it with the kernel: atoms are distinct
// complete empty structs, A ∧ B is Pair<A, B>, A ∨ B is Either<A, B>, A → B is Fn<A, B>, ¬A is
// Not<A>, ⊥ is Bottom, ⊤ is Not<Bottom>, and A ↔ B is Pair<Fn<A, B>, Fn<B, A>>; hypotheses of the
// problem become curried arguments: h1, h2 ⊢ g is Fn<H1, Fn<H2, G>> (in the order of the proof's
// root, which holds each hypothesis once). Each distinct sequent becomes one function from its
// hypotheses' cells to the evidence of its goal, and each rule one expression in it (modus ponens
// by the library's exercise5, the constant function by p), so the text grows with the DAG, not with
// the tree. Its main applies the proof to sample evidence (both sides of every disjunction,
// refutations that throw) and forces what comes out; it exits with 0 when every run ends in
// evidence or in a sample refutation, as a proof's runs must.
//
// Thread safety: both only read the proof and its formulas.
#pragma once

#include <kestrane/prover/proof.hpp>

#include <iosfwd>
#include <string>

namespace kestrane::prover {

// The derivation as text, ending with a newline.
std::string proof_text(const Proof& proof);
void write_proof_text(std::ostream& out, const Proof& proof);

// The C++ program proving `problem` (the sequent the proof was found for, as written: its
// notations appear in the comment, unfolded in the types). `title` names it in the first comment
// line (a problem's name).
std::string proof_cpp(const Proof& proof, const Sequent& problem, const std::string& title);

// The same proof as definitions for a file of the caller's, which includes the kernel, declares
// each atom as a complete type named as the atom is (a name that is no C++ identifier or that the
// definitions use themselves is renamed, as in the program; the first comment lists the names),
// and places the text in a namespace of its own. The text declares Statement, the rules' building
// blocks, the steps and `Statement theorem()`; it has no includes, no atoms and no main. A caller
// can so run the proof on evidence of its own types, or compare it with another proof.
std::string proof_cpp_definitions(const Proof& proof, const Sequent& problem,
                                  const std::string& title);

}  // namespace kestrane::prover
