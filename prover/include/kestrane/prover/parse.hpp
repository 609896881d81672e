// Reading problems: TPTP's `fof` syntax, as the ILTP library writes it, and a plain syntax for
// people.
//
// The plain syntax, loosest first (`->`, `|` and `&` group to the right):
//   formula  :=  implies [ "<->" implies ]
//   implies  :=  or [ "->" implies ]
//   or       :=  and { "|" and }
//   and      :=  unary { "&" unary }
//   unary    :=  "~" unary | "(" formula ")" | atom | "$true" | "$false" | "_|_"
// atoms are words of letters, digits, `_` and `'`, not starting with a digit; `%` starts a
// comment to the end of the line. It is what to_string prints.
//
// TPTP: `fof(name, role, formula).` statements, `%` and `/* */` comments. Roles `conjecture`
// (at most one) and `axiom`, `hypothesis`, `definition`, `assumption`, `lemma`, `theorem`,
// `corollary` (all read as axioms); connectives `~`, `&`, `|`, `=>`, `<=`, `<=>`, `<~>`, `~&`,
// `~|` and constants `$true`, `$false`; atoms are lower-case words or 'quoted'. `<=`, `<~>`, `~&`
// and `~|` are rewritten into the others (B → A, ¬(A ↔ B), ¬(A ∧ B), ¬(A ∨ B)).
//
// Errors: text that breaks the grammar raises ParseError, with the line and column (from 1; a
// column counts bytes) of the first offending token and what was expected there. Well-formed
// input that this prover does not handle raises UnsupportedInput: quantifiers, equality,
// predicates with arguments, other languages (cnf, tff, thf), the role negated_conjecture (a
// refutation of ¬C is no intuitionistic proof of C), several conjectures, and include directives,
// which are refused without opening anything, so that text never chooses which file is read.
// Nesting of any depth is read without recursion (the benchmark families nest parentheses
// thousands deep). Either exception leaves the store valid (it may hold formulas made before the
// error).
#pragma once

#include <kestrane/prover/formula.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane::prover {

class ParseError : public std::runtime_error {
 public:
  ParseError(int line, int column, std::string expected, std::string found);
  int line() const { return line_; }
  int column() const { return column_; }
  // What the grammar wanted there ("')'", "a formula") and what it found ("'&'", "end of input").
  const std::string& expected() const { return expected_; }
  const std::string& found() const { return found_; }

 private:
  int line_;
  int column_;
  std::string expected_;
  std::string found_;
};

class UnsupportedInput : public std::runtime_error {
 public:
  UnsupportedInput(int line, int column, const std::string& what);
  int line() const { return line_; }
  int column() const { return column_; }

 private:
  int line_;
  int column_;
};

// A TPTP problem: do the axioms entail the conjecture?
struct Problem {
  std::string name;
  std::vector<Formula> axioms;
  std::vector<std::string> axiom_names;
  std::optional<Formula> conjecture;

  // axioms ⊢ conjecture; with no conjecture, axioms ⊢ ⊥ (provable exactly when the axioms are
  // unsatisfiable).
  Sequent sequent(FormulaStore& store) const;
};

Problem parse_tptp(FormulaStore& store, std::string_view text, std::string name);
Formula parse_plain(FormulaStore& store, std::string_view text);

// The problem in TPTP, one fof statement per axiom (named as in axiom_names, or axiomN) and the
// conjecture as `con`, every binary connective parenthesised; parse_tptp reads it back to the
// same formulas when the atoms are TPTP lower-case words. Deep formulas are written without deep
// recursion.
std::string to_tptp(const Problem& problem);

}  // namespace kestrane::prover
