// Classical validity, the tests' sanity check on every Theorem (an intuitionistic theorem is a
// classical tautology): a truth table over few atoms, one SAT call (CaDiCaL, on a Tseitin
// encoding written here, apart from the prover's) over many.
#pragma once

#include <kestrane/prover/formula.hpp>

#include <cadical.hpp>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <unordered_map>
#include <vector>

namespace classical {

using kestrane::prover::Formula;
using kestrane::prover::Kind;
using kestrane::prover::Sequent;

// Subformulas of the sequent, operands first.
inline std::vector<Formula> subformulas(const Sequent& s) {
  std::vector<Formula> stack(s.hypotheses.begin(), s.hypotheses.end()), order;
  stack.push_back(s.goal);
  std::unordered_map<Formula, bool> seen;
  while (!stack.empty()) {
    Formula f = stack.back();
    stack.pop_back();
    if (seen[f]) continue;
    seen[f] = true;
    order.push_back(f);
    if (f.arity() >= 1) stack.push_back(f.left());
    if (f.arity() == 2) stack.push_back(f.right());
  }
  std::sort(order.begin(), order.end(), [](Formula a, Formula b) { return a.id() < b.id(); });
  return order;
}

// Is the sequent a classical tautology? Truth tables up to 16 atoms, a SAT call beyond.
inline bool valid(const Sequent& s) {
  std::vector<Formula> order = subformulas(s);
  std::vector<Formula> atoms;
  for (Formula f : order)
    if (f.kind() == Kind::atom) atoms.push_back(f);
  if (atoms.size() <= 16) {
    for (std::uint32_t row = 0; row < (1u << atoms.size()); ++row) {
      std::unordered_map<Formula, bool> v;
      for (std::size_t i = 0; i < atoms.size(); ++i) v[atoms[i]] = (row >> i) & 1;
      for (Formula f : order) {
        switch (f.kind()) {
          case Kind::atom:
            break;
          case Kind::top:
            v[f] = true;
            break;
          case Kind::bottom:
            v[f] = false;
            break;
          case Kind::negation:
            v[f] = !v[f.left()];
            break;
          case Kind::conjunction:
            v[f] = v[f.left()] && v[f.right()];
            break;
          case Kind::disjunction:
            v[f] = v[f.left()] || v[f.right()];
            break;
          case Kind::implication:
            v[f] = !v[f.left()] || v[f.right()];
            break;
          case Kind::equivalence:
            v[f] = v[f.left()] == v[f.right()];
            break;
        }
      }
      bool hypotheses = true;
      for (Formula h : s.hypotheses) hypotheses = hypotheses && v[h];
      if (hypotheses && !v[s.goal]) return false;
    }
    return true;
  }
  CaDiCaL::Solver solver;
  // Kept, the subformulas' names shorten the refutation of the pigeon-hole formulas greatly.
  solver.set("elim", 0);
  std::unordered_map<Formula, int> var;
  int next = 0;
  auto clause = [&](std::initializer_list<int> literals) {
    for (int l : literals) solver.add(l);
    solver.add(0);
  };
  for (Formula f : order) {
    int p = var[f] = ++next;
    int a = f.arity() >= 1 ? var[f.left()] : 0, b = f.arity() == 2 ? var[f.right()] : 0;
    switch (f.kind()) {
      case Kind::atom:
        break;
      case Kind::top:
        clause({p});
        break;
      case Kind::bottom:
        clause({-p});
        break;
      case Kind::negation:
        clause({-p, -a});
        clause({p, a});
        break;
      case Kind::conjunction:
        clause({-p, a});
        clause({-p, b});
        clause({p, -a, -b});
        break;
      case Kind::disjunction:
        clause({-p, a, b});
        clause({p, -a});
        clause({p, -b});
        break;
      case Kind::implication:
        clause({-p, -a, b});
        clause({p, a});
        clause({p, -b});
        break;
      case Kind::equivalence:
        clause({-p, -a, b});
        clause({-p, a, -b});
        clause({p, a, b});
        clause({p, -a, -b});
        break;
    }
  }
  for (Formula h : s.hypotheses) clause({var[h]});
  clause({-var[s.goal]});
  return solver.solve() == 20;
}

}  // namespace classical
