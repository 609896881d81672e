#include <kestrane/prover/benchmark_families.hpp>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrane::prover {

namespace {

class Builder {
 public:
  explicit Builder(FormulaStore& store) : s(store) {}

  // The atom named by a prefix and numbers written side by side.
  Formula atom(const char* prefix, int i, int j = -1) {
    char name[48];
    if (j < 0)
      std::snprintf(name, sizeof name, "%s%d", prefix, i);
    else
      std::snprintf(name, sizeof name, "%s%d%d", prefix, i, j);
    return s.atom(name);
  }
  Formula not_not(Formula f) { return s.negation(s.negation(f)); }

  // p1 & (p2 & (... & pm)).
  Formula conjunction_of(const char* prefix, int first, int last) {
    std::vector<Formula> parts;
    for (int i = first; i <= last; ++i) parts.push_back(atom(prefix, i));
    return s.conjunction(parts);
  }

  FormulaStore& s;
};

// de Bruijn: axioms (p_i <=> p_{i+1}) => RHS over a cycle of m atoms, conjecture RHS; 201 with
// m = 2N+1, 207 with m = 2N and the conjecture p0 | (RHS | ~p0).
void de_bruijn(Builder& b, Problem& p, int size, bool valid) {
  int m = valid ? 2 * size + 1 : 2 * size;
  Formula rhs = b.conjunction_of("p", 1, m);
  for (int i = 1; i <= m; ++i)
    p.axioms.push_back(
        b.s.implication(b.s.equivalence(b.atom("p", i), b.atom("p", i % m + 1)), rhs));
  Formula p0 = b.atom("p", 0);
  p.conjecture = valid ? rhs : b.s.disjunction(p0, b.s.disjunction(rhs, b.s.negation(p0)));
}

// Pigeon-hole: pigeon p is in some hole; some hole holds two pigeons. 208 writes the last hole
// of each pigeon doubly negated.
void pigeon_hole(Builder& b, Problem& p, int size, bool valid) {
  auto in = [&](int pigeon, int hole) { return b.atom("o", pigeon, hole); };
  for (int pigeon = 1; pigeon <= size + 1; ++pigeon) {
    std::vector<Formula> holes;
    for (int hole = 1; hole <= size; ++hole)
      holes.push_back(!valid && hole == size ? b.not_not(in(pigeon, hole)) : in(pigeon, hole));
    p.axioms.push_back(b.s.disjunction(holes));
  }
  std::vector<Formula> shared;
  for (int hole = 1; hole <= size; ++hole)
    for (int p1 = 1; p1 <= size + 1; ++p1)
      for (int p2 = p1 + 1; p2 <= size + 1; ++p2)
        shared.push_back(b.s.conjunction(in(p1, hole), in(p2, hole)));
  // The library's files at size 1 write the conjecture o11 | o21 (for the one hole's o11 & o21):
  // kept, so that the files and the generator agree; both problems are valid, and 208's invalid.
  p.conjecture = size == 1 ? b.s.disjunction(in(1, 1), in(2, 1)) : b.s.disjunction(shared);
}

// Contractions: ((p1 & ... & pN) | (p1 => f) | ... | (pN => f)) => f ⊢ f; 209 writes the first
// implication ~~p1 => f.
void contractions(Builder& b, Problem& p, int size, bool valid) {
  Formula f = b.s.atom("f");
  std::vector<Formula> options{b.conjunction_of("p", 1, size)};
  for (int i = 1; i <= size; ++i)
    options.push_back(
        b.s.implication(i == 1 && !valid ? b.not_not(b.atom("p", 1)) : b.atom("p", i), f));
  p.axioms.push_back(b.s.implication(b.s.disjunction(options), f));
  p.conjecture = f;
}

// Exponential normal proofs: pN, p_i => (p_i => p_{i-1}) for i = 1..N ⊢ p0; 210 assumes ~~pN.
void exponential(Builder& b, Problem& p, int size, bool valid) {
  p.axioms.push_back(valid ? b.atom("p", size) : b.not_not(b.atom("p", size)));
  for (int i = 1; i <= size; ++i)
    p.axioms.push_back(
        b.s.implication(b.atom("p", i), b.s.implication(b.atom("p", i), b.atom("p", i - 1))));
  p.conjecture = b.atom("p", 0);
}

// Korn and Kreitz. 205: one conjecture, ((A & B & C1) => f) & ((C2 & B & A) => f); 211: the
// axioms A, B, C with doubly negated b's, conjecture f.
void korn_kreitz(Builder& b, Problem& p, int size, bool valid) {
  Formula f = b.s.atom("f");
  auto a = [&](int i) { return b.atom("a", i); };
  auto bb = [&](int i) { return valid ? b.atom("b", i) : b.not_not(b.atom("b", i)); };
  Formula first = b.s.implication(a(0), f);
  Formula second = b.s.implication(b.s.implication(bb(size), b.atom("b", 0)), a(size));
  std::vector<Formula> steps;
  for (int i = 1; i <= size; ++i)
    steps.push_back(b.s.implication(b.s.implication(bb(i - 1), a(i)), a(i - 1)));
  if (!valid) {
    p.axioms.push_back(first);
    p.axioms.push_back(second);
    for (Formula step : steps) p.axioms.push_back(step);
    p.conjecture = f;
    return;
  }
  std::vector<Formula> forward{first, second};
  forward.insert(forward.end(), steps.begin(), steps.end());
  std::vector<Formula> backward(steps.rbegin(), steps.rend());
  backward.push_back(second);
  backward.push_back(first);
  p.conjecture = b.s.conjunction(b.s.implication(b.s.conjunction(forward), f),
                                 b.s.implication(b.s.conjunction(backward), f));
}

// Equivalences: (..((a1 <=> a2) <=> a3) .. <=> aN) <=> (aN <=> (.. (a2 <=> a1))); 212 writes the
// first a1 of the left side ~~a1.
void equivalences(Builder& b, Problem& p, int size, bool valid) {
  Formula left = valid ? b.atom("a", 1) : b.not_not(b.atom("a", 1));
  for (int i = 2; i <= size; ++i) left = b.s.equivalence(left, b.atom("a", i));
  Formula right = b.atom("a", 1);
  for (int i = 2; i <= size; ++i) right = b.s.equivalence(b.atom("a", i), right);
  p.conjecture = b.s.equivalence(left, right);
}

}  // namespace

bool benchmark_family_valid(int family) { return family >= 201 && family <= 206; }

Problem benchmark_problem(FormulaStore& store, int family, int size) {
  if (family < 201 || family > 212)
    throw std::invalid_argument("benchmark_problem: the families are 201 to 212");
  if (size < 1) throw std::invalid_argument("benchmark_problem: sizes start at 1");
  Problem p;
  char name[40];
  std::snprintf(name, sizeof name, "SYJ%d+1.%03d", family, size);
  p.name = name;
  Builder b(store);
  bool valid = benchmark_family_valid(family);
  switch (valid ? family : family - 6) {
    case 201:
      de_bruijn(b, p, size, valid);
      break;
    case 202:
      pigeon_hole(b, p, size, valid);
      break;
    case 203:
      contractions(b, p, size, valid);
      break;
    case 204:
      exponential(b, p, size, valid);
      break;
    case 205:
      korn_kreitz(b, p, size, valid);
      break;
    default:
      equivalences(b, p, size, valid);
  }
  for (std::size_t i = 1; i <= p.axioms.size(); ++i)
    p.axiom_names.push_back(std::string("axiom").append(std::to_string(i)));
  return p;
}

}  // namespace kestrane::prover
