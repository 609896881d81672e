// Writing problems in TPTP: the printer's explicit stack, with TPTP's connectives and full
// parentheses.
#include <kestrane/prover/parse.hpp>

#include <sstream>

namespace kestrane::prover {

namespace {

// Turns a problem into TPTP text: a comment line with its name, one fof line per axiom in order,
// then the conjecture if there is one. Each formula is printed by a loop over its own stack, so
// deep nesting uses heap and not call stack. A stack item is either a formula still to print or,
// when its formula is null, literal text, so the root passed in must not be null.
void write(std::ostream& out, Formula root) {
  struct Item {
    Formula formula;
    const char* text;
  };
  std::vector<Item> stack{{root, nullptr}};
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    if (item.formula.is_null()) {
      out << item.text;
      continue;
    }
    Formula f = item.formula;
    const char* connective = nullptr;
    switch (f.kind()) {
      case Kind::atom:
        out << f.atom_name();
        continue;
      case Kind::top:
        out << "$true";
        continue;
      case Kind::bottom:
        out << "$false";
        continue;
      case Kind::negation:
        // The closing parenthesis goes in below the operand, so it comes out only once the whole
        // operand is printed.
        stack.push_back({Formula(), ")"});
        stack.push_back({f.left(), nullptr});
        out << "~(";
        continue;
      case Kind::conjunction:
        connective = " & ";
        break;
      case Kind::disjunction:
        connective = " | ";
        break;
      case Kind::implication:
        connective = " => ";
        break;
      case Kind::equivalence:
        connective = " <=> ";
        break;
    }
    // Pushed in reverse of reading order, as the last item pushed is the first popped: for a & b,
    // "(" is written at once, then a, " & ", b and ")" follow.
    stack.push_back({Formula(), ")"});
    stack.push_back({f.right(), nullptr});
    stack.push_back({Formula(), connective});
    stack.push_back({f.left(), nullptr});
    out << "(";
  }
}

}  // namespace

std::string to_tptp(const Problem& problem) {
  std::ostringstream out;
  out << "% " << problem.name << "\n";
  for (std::size_t i = 0; i < problem.axioms.size(); ++i) {
    // An axiom past the end of the names is numbered from 1, so index 0 gives axiom1.
    std::string name =
        i < problem.axiom_names.size() ? problem.axiom_names[i] : "axiom" + std::to_string(i + 1);
    out << "fof(" << name << ", axiom, ";
    write(out, problem.axioms[i]);
    out << ").\n";
  }
  if (problem.conjecture) {
    out << "fof(con, conjecture, ";
    write(out, *problem.conjecture);
    out << ").\n";
  }
  return out.str();
}

}  // namespace kestrane::prover
