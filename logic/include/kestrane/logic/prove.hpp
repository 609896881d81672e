// prove<Statement>(): the proof of a statement, written by the compiler from the statement alone.
//
// A statement is a type built from Fn (→), Pair and Triple (∧), Either (∨), Bottom (⊥), Not (¬),
// Proposition (a box, logically A itself), Decidable<A> (A ∨ ¬A, supplied by the caller) and
// atoms: any other type. During compilation a search in the sequent calculus G4ip decides whether
// the statement is a theorem of intuitionistic propositional logic. If it is, prove<Statement>()
// returns evidence of exactly that type, built from the derivation the search found; if it is
// not, the compilation stops with one error whose first line spells the statement and a small
// Kripke counter-model.
//
//   const Fn<Pair<A, B>, Pair<B, A>> swap = prove<Fn<Pair<A, B>, Pair<B, A>>>();
//
// Contract:
//  - Only the search runs at compile time; the proof is ordinary code. An Fn statement yields an
//    immortal constant, as the library's operations do: making it allocates nothing. Any other
//    statement (a Pair of two implications, say) yields a value whose cells are made at the call.
//  - A proof forces a premise only when the evidence it is asked for needs it: a function value
//    forces nothing before it is called; a conjunction's components, a box's content and the
//    alternatives of a disjunction it returns are cells of their own, deferred where computing
//    them would force something; it opens a pair, a box or a capability when something it
//    returns needs a component of it, and a disjunction only when it must choose a side; a
//    premise it never needs is never forced. Components it passes on are the premises' very
//    cells, never copies, wherever the statement lets it.
//  - Generic statements give generic proofs: a variable or function template over the atoms
//    instantiates the search once per set of atom types.
//  - Decidable<A> in a premise lets the proof reason by cases on A through lem; without it, no
//    classical step is ever taken: ¬¬A → A, A ∨ ¬A and Peirce's law are refused.
//  - An atom must be copy constructible (a proof may copy an atom's value out of a cell, as
//    Fn<A, A> must).
//  - The search counts its steps and stops after step_budget of them (default_prove_steps, well
//    below what clang allows a constant expression by default), with an error that says so;
//    raise it with prove<Statement, steps>() (past about twice the default, clang also needs a
//    larger -fconstexpr-steps). A proof of more than 512 rules is refused as too large: its code
//    alone would take the compiler minutes.
#pragma once

#include <kestrane/logic/decidability.hpp>
#include <kestrane/logic/detail/misuse.hpp>

#include <cstddef>
#include <exception>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace PropositionalLogic {

// How many steps prove<> searches before it gives up, by default.
inline constexpr std::size_t default_prove_steps = 10000;

// prove<Statement>(): evidence of Statement, or a compilation error that explains why none exists.
template <class Statement, std::size_t step_budget = default_prove_steps>
Statement prove();

// === Implementation details follow ============================================================

namespace detail::proving {

// --- Formulas ----------------------------------------------------------------------------------

enum class Kind : unsigned char {
  atom,
  bottom,
  implication,
  conjunction,
  triple,
  disjunction,
  box,
  decidable
};

struct Formula {
  Kind kind = Kind::atom;
  int first = -1;
  int second = -1;
  int third = -1;
  int atom = -1;
};

inline constexpr int max_formulas = 192;
inline constexpr int max_nodes = 512;
inline constexpr int max_context = 32;
inline constexpr int max_depth = 160;

// The formulas of one search, each stored once: equal formulas have equal indices, so that a
// hypothesis matches a goal by index.
struct Formulas {
  Formula items[max_formulas]{};
  int count = 0;
  bool full = false;

  constexpr int intern(Formula formula) {
    for (int i = 0; i < count; ++i) {
      const Formula& f = items[i];
      if (f.kind == formula.kind && f.first == formula.first && f.second == formula.second &&
          f.third == formula.third && f.atom == formula.atom) {
        return i;
      }
    }
    if (count == max_formulas) {
      full = true;
      return 0;
    }
    items[count] = formula;
    return count++;
  }
  constexpr int implication(int a, int b) { return intern({Kind::implication, a, b}); }
  constexpr int disjunction(int a, int b) { return intern({Kind::disjunction, a, b}); }
  constexpr int bottom() { return intern({Kind::bottom}); }
};

// The atoms of a statement, as a list of distinct types in order of first appearance.
template <class... Atoms>
struct AtomList {
  static constexpr int size = sizeof...(Atoms);
};

template <class T, class List>
struct IndexOf;
template <class T, class... Atoms>
struct IndexOf<T, AtomList<Atoms...>> {
  static constexpr int value = [] {
    constexpr bool same[] = {std::is_same_v<T, Atoms>..., false};
    for (int i = 0; i < static_cast<int>(sizeof...(Atoms)); ++i) {
      if (same[i]) return i;
    }
    return -1;
  }();
};

template <class List, class T>
struct AddAtom;
template <class T, class... Atoms>
struct AddAtom<AtomList<Atoms...>, T> {
  using type = std::conditional_t<(IndexOf<T, AtomList<Atoms...>>::value >= 0), AtomList<Atoms...>,
                                  AtomList<Atoms..., T>>;
};

// The shape of a statement's outermost connective; every type not listed is an atom.
template <class List, class T>
struct Collect {
  using type = typename AddAtom<List, T>::type;
};
template <class List, class... Parts>
struct CollectAll;
template <class List>
struct CollectAll<List> {
  using type = List;
};
template <class List, class First, class... Rest>
struct CollectAll<List, First, Rest...> {
  using type = typename CollectAll<typename Collect<List, First>::type, Rest...>::type;
};
template <class List>
struct Collect<List, Bottom> {
  using type = List;
};
template <class List, class A, class B>
struct Collect<List, Fn<A, B>> : CollectAll<List, A, B> {};
template <class List, class A, class B>
struct Collect<List, Pair<A, B>> : CollectAll<List, A, B> {};
template <class List, class A, class B, class C>
struct Collect<List, Triple<A, B, C>> : CollectAll<List, A, B, C> {};
template <class List, class A, class B>
struct Collect<List, Either<A, B>> : CollectAll<List, A, B> {};
template <class List, class A>
struct Collect<List, Proposition<A>> : CollectAll<List, A> {};
template <class List, class A>
struct Collect<List, Decidable<A>> : CollectAll<List, A> {};

template <class Statement>
using AtomsOf = typename Collect<AtomList<>, Statement>::type;

// Reads a statement type into the table, parts first, and returns the index of its formula.
template <class Atoms, class T>
struct Read {
  static constexpr int into(Formulas& table) {
    return table.intern({Kind::atom, -1, -1, -1, IndexOf<T, Atoms>::value});
  }
};
template <class Atoms>
struct Read<Atoms, Bottom> {
  static constexpr int into(Formulas& table) { return table.bottom(); }
};
template <class Atoms, class A, class B>
struct Read<Atoms, Fn<A, B>> {
  static constexpr int into(Formulas& table) {
    const int a = Read<Atoms, A>::into(table);
    return table.implication(a, Read<Atoms, B>::into(table));
  }
};
template <class Atoms, class A, class B>
struct Read<Atoms, Pair<A, B>> {
  static constexpr int into(Formulas& table) {
    const int a = Read<Atoms, A>::into(table);
    return table.intern({Kind::conjunction, a, Read<Atoms, B>::into(table)});
  }
};
template <class Atoms, class A, class B, class C>
struct Read<Atoms, Triple<A, B, C>> {
  static constexpr int into(Formulas& table) {
    const int a = Read<Atoms, A>::into(table);
    const int b = Read<Atoms, B>::into(table);
    return table.intern({Kind::triple, a, b, Read<Atoms, C>::into(table)});
  }
};
template <class Atoms, class A, class B>
struct Read<Atoms, Either<A, B>> {
  static constexpr int into(Formulas& table) {
    const int a = Read<Atoms, A>::into(table);
    return table.disjunction(a, Read<Atoms, B>::into(table));
  }
};
template <class Atoms, class A>
struct Read<Atoms, Proposition<A>> {
  static constexpr int into(Formulas& table) {
    return table.intern({Kind::box, Read<Atoms, A>::into(table)});
  }
};
template <class Atoms, class A>
struct Read<Atoms, Decidable<A>> {
  static constexpr int into(Formulas& table) {
    return table.intern({Kind::decidable, Read<Atoms, A>::into(table)});
  }
};

// --- Derivations -------------------------------------------------------------------------------

// The rules a derivation is made of, as the proof runs them. `hypothesis` and `other` are
// positions in the proof's environment: the cells it holds, in the order it made them.
enum class Rule : unsigned char {
  hypothesis,       // the goal is a hypothesis: that very cell
  absurd,           // a hypothesis of Bottom
  lambda,           // → right: a function value whose argument is the next cell
  pair,             // ∧ right, two children
  triple,           // ∧ right, three children
  box,              // a box of the child's cell
  decide,           // Decidable<A> of the child's evidence of A ∨ ¬A
  left,             // ∨ right, first side
  right,            // ∨ right, second side
  split_pair,       // ∧ left: the pair's two cells
  split_triple,     // ∧ left: the triple's three cells
  unbox,            // a box's content cell
  undecide,         // a capability's lem cell
  cases,            // ∨ left: two children, each with the payload cell
  apply,            // A → B with A: the deferred application
  curry,            // (C ∧ D) → B becomes C → (D → B)
  curry_triple,     // (C ∧ D ∧ E) → B becomes C → (D → (E → B))
  split_cases,      // (C ∨ D) → B becomes C → B and D → B
  unbox_argument,   // Proposition<C> → B becomes C → B
  decide_argument,  // Decidable<C> → B becomes (C ∨ ¬C) → B
  nested            // (C → D) → B: a proof of C → D from D → B, then the goal from B
};

struct Node {
  Rule rule = Rule::hypothesis;
  int hypothesis = -1;
  int other = -1;
  int children[3] = {-1, -1, -1};
};

// A hypothesis of a sequent: its formula and the position of its cell in the environment.
struct Hypothesis {
  int formula = -1;
  int position = -1;
};

struct Sequent {
  Hypothesis context[max_context]{};
  int size = 0;
  int goal = -1;
  int environment = 0;  // how many cells the environment holds

  constexpr int find(int formula) const {
    for (int i = 0; i < size; ++i) {
      if (context[i].formula == formula) return i;
    }
    return -1;
  }
  // Adds a hypothesis at the next position of the environment (a formula already present is not
  // added twice: contraction is admissible in G4ip). False when the context is full.
  constexpr bool add(int formula) {
    const int position = environment++;
    if (find(formula) >= 0) return true;
    if (size == max_context) return false;
    context[size++] = {formula, position};
    return true;
  }
  constexpr void remove(int index) {
    for (int i = index; i + 1 < size; ++i) context[i] = context[i + 1];
    --size;
  }
};

enum class Outcome : unsigned char { proved, refuted, out_of_steps, too_large };

struct Search {
  Formulas formulas{};
  Node nodes[max_nodes]{};
  int node_count = 0;
  int root = -1;
  int statement = -1;
  int atom_count = 0;
  std::size_t steps = 0;
  std::size_t budget = 0;
  bool exhausted = false;  // the search stopped: out of steps, or out of room
  bool out_of_room = false;

  constexpr Outcome outcome() const {
    if (out_of_room) return Outcome::too_large;
    if (exhausted) return Outcome::out_of_steps;
    return root >= 0 ? Outcome::proved : Outcome::refuted;
  }

  constexpr int node(Node n) {
    if (node_count == max_nodes) return overflow();
    nodes[node_count] = n;
    return node_count++;
  }

  // A derivation of the sequent: the index of its last rule's node, or -1 if there is none (or
  // the budget ran out, which `exhausted` then says).
  //
  // The rules are tried in an order that keeps the search short and the proof lazy: the axioms;
  // the invertible rules that force nothing (-> on the right, a box, a capability to prove);
  // the invertible left rules with one premise (opening a conjunction, a box or a capability,
  // and rewriting an implication by its premise's shape); then the invertible rules with two
  // premises (conjunction on the right before disjunction on the left, so that a disjunction is
  // opened only where a component needs it); and last the two rules that may have to be undone,
  // a side of a disjunction and (C -> D) -> B, each alternative in turn. G4ip needs no loop check:
  // every premise is smaller than its conclusion in a well-founded order.
  constexpr int derive(const Sequent& sequent, int depth) {
    steps += 1 + static_cast<std::size_t>(sequent.size);
    if (depth > max_depth || formulas.full) return overflow();
    if (steps > budget) {
      exhausted = true;
      return -1;
    }
    const Formula goal = formulas.items[sequent.goal];

    // Axioms: the goal itself, or Bottom, among the hypotheses.
    if (const int found = sequent.find(sequent.goal); found >= 0) {
      return node({Rule::hypothesis, sequent.context[found].position});
    }
    if (const int found = sequent.find(formulas.bottom()); found >= 0) {
      return node({Rule::absurd, sequent.context[found].position});
    }

    // Invertible right rules that force nothing.
    if (goal.kind == Kind::implication) {
      Sequent next = sequent;
      if (!next.add(goal.first)) return overflow();
      next.goal = goal.second;
      return unary(Rule::lambda, -1, -1, next, depth);
    }
    if (goal.kind == Kind::box) {
      Sequent next = sequent;
      next.goal = goal.first;
      return unary(Rule::box, -1, -1, next, depth);
    }
    if (goal.kind == Kind::decidable) {
      Sequent next = sequent;
      next.goal =
          formulas.disjunction(goal.first, formulas.implication(goal.first, formulas.bottom()));
      return unary(Rule::decide, -1, -1, next, depth);
    }

    // Invertible left rules with one premise.
    for (int i = 0; i < sequent.size; ++i) {
      const Hypothesis h = sequent.context[i];
      const Formula f = formulas.items[h.formula];
      if (!opens(f, sequent)) continue;
      Sequent next = sequent;
      next.remove(i);
      switch (f.kind) {
        case Kind::conjunction:
          if (!next.add(f.first) || !next.add(f.second)) return overflow();
          return unary(Rule::split_pair, h.position, -1, next, depth);
        case Kind::triple:
          if (!next.add(f.first) || !next.add(f.second) || !next.add(f.third)) return overflow();
          return unary(Rule::split_triple, h.position, -1, next, depth);
        case Kind::box:
          if (!next.add(f.first)) return overflow();
          return unary(Rule::unbox, h.position, -1, next, depth);
        case Kind::decidable:
          if (!next.add(formulas.disjunction(f.first,
                                             formulas.implication(f.first, formulas.bottom())))) {
            return overflow();
          }
          return unary(Rule::undecide, h.position, -1, next, depth);
        case Kind::implication: {
          const Formula premise = formulas.items[f.first];
          if (const int found = sequent.find(f.first); found >= 0) {
            if (!next.add(f.second)) return overflow();
            return unary(Rule::apply, h.position, sequent.context[found].position, next, depth);
          }
          switch (premise.kind) {
            case Kind::bottom:
              return derive(next, depth + 1);
            case Kind::conjunction:
              if (!next.add(formulas.implication(premise.first,
                                                 formulas.implication(premise.second, f.second)))) {
                return overflow();
              }
              return unary(Rule::curry, h.position, -1, next, depth);
            case Kind::triple:
              if (!next.add(formulas.implication(
                      premise.first,
                      formulas.implication(premise.second,
                                           formulas.implication(premise.third, f.second))))) {
                return overflow();
              }
              return unary(Rule::curry_triple, h.position, -1, next, depth);
            case Kind::disjunction:
              if (!next.add(formulas.implication(premise.first, f.second)) ||
                  !next.add(formulas.implication(premise.second, f.second))) {
                return overflow();
              }
              return unary(Rule::split_cases, h.position, -1, next, depth);
            case Kind::box:
              if (!next.add(formulas.implication(premise.first, f.second))) return overflow();
              return unary(Rule::unbox_argument, h.position, -1, next, depth);
            case Kind::decidable:
              if (!next.add(formulas.implication(
                      formulas.disjunction(premise.first,
                                           formulas.implication(premise.first, formulas.bottom())),
                      f.second))) {
                return overflow();
              }
              return unary(Rule::decide_argument, h.position, -1, next, depth);
            default:
              break;
          }
          break;
        }
        default:
          break;
      }
    }

    // Conjunction on the right, then disjunction on the left: invertible, and with more than one
    // premise.
    if (goal.kind == Kind::conjunction || goal.kind == Kind::triple) {
      const int parts[3] = {goal.first, goal.second, goal.third};
      Node n{goal.kind == Kind::conjunction ? Rule::pair : Rule::triple};
      const int mark = node_count;
      for (int k = 0; k < (goal.kind == Kind::conjunction ? 2 : 3); ++k) {
        Sequent next = sequent;
        next.goal = parts[k];
        n.children[k] = derive(next, depth + 1);
        if (n.children[k] < 0) return fail(mark);
      }
      return node(n);
    }
    for (int i = 0; i < sequent.size; ++i) {
      const Hypothesis h = sequent.context[i];
      const Formula f = formulas.items[h.formula];
      if (f.kind != Kind::disjunction) continue;
      Node n{Rule::cases, h.position};
      const int mark = node_count;
      for (int k = 0; k < 2; ++k) {
        Sequent next = sequent;
        next.remove(i);
        if (!next.add(k == 0 ? f.first : f.second)) return overflow();
        n.children[k] = derive(next, depth + 1);
        if (n.children[k] < 0) return fail(mark);
      }
      return node(n);
    }

    // The rules that may have to be undone: a side of a disjunction, and (C → D) → B.
    if (goal.kind == Kind::disjunction) {
      for (int k = 0; k < 2; ++k) {
        Sequent next = sequent;
        next.goal = k == 0 ? goal.first : goal.second;
        if (const int found = unary(k == 0 ? Rule::left : Rule::right, -1, -1, next, depth);
            found >= 0 || exhausted) {
          return found;
        }
      }
    }
    for (int i = 0; i < sequent.size; ++i) {
      const Hypothesis h = sequent.context[i];
      const Formula f = formulas.items[h.formula];
      if (f.kind != Kind::implication || formulas.items[f.first].kind != Kind::implication) {
        continue;
      }
      const Formula inner = formulas.items[f.first];
      const int mark = node_count;
      Sequent function = sequent;
      function.remove(i);
      Sequent result = function;
      if (!function.add(formulas.implication(inner.second, f.second))) return overflow();
      function.goal = f.first;
      const int made = derive(function, depth + 1);
      if (made < 0) {
        if (exhausted) return -1;
        fail(mark);
        continue;
      }
      if (!result.add(f.second)) return overflow();
      const int rest = derive(result, depth + 1);
      if (rest < 0) {
        if (exhausted) return -1;
        fail(mark);
        continue;
      }
      return node({Rule::nested, h.position, -1, {made, rest, -1}});
    }
    return -1;
  }

 private:
  // Whether an invertible left rule with one premise applies to hypothesis f.
  constexpr bool opens(const Formula& f, const Sequent& sequent) const {
    if (f.kind == Kind::conjunction || f.kind == Kind::triple || f.kind == Kind::box ||
        f.kind == Kind::decidable) {
      return true;
    }
    if (f.kind != Kind::implication) return false;
    const Kind premise = formulas.items[f.first].kind;
    return (premise != Kind::atom && premise != Kind::implication) || sequent.find(f.first) >= 0;
  }

  constexpr int unary(Rule rule, int hypothesis, int other, const Sequent& next, int depth) {
    const int mark = node_count;
    const int child = derive(next, depth + 1);
    if (child < 0) return fail(mark);
    return node({rule, hypothesis, other, {child, -1, -1}});
  }
  constexpr int fail(int mark) {
    node_count = mark;
    return -1;
  }
  constexpr int overflow() {
    exhausted = true;
    out_of_room = true;
    return -1;
  }
};

template <class Statement, std::size_t budget>
consteval Search search() {
  Search s{};
  s.budget = budget;
  s.atom_count = AtomsOf<Statement>::size;
  s.statement = Read<AtomsOf<Statement>, Statement>::into(s.formulas);
  Sequent start{};
  start.goal = s.statement;
  s.root = s.derive(start, 0);
  return s;
}

template <class Statement, std::size_t budget>
inline constexpr Search derivation = search<Statement, budget>();

// --- Counter-models ----------------------------------------------------------------------------

inline constexpr int max_worlds = 3;

// A rooted Kripke model: world 0 is the root, every other world's parent is a smaller world, and
// `holds[w]` is the set of atoms true at w (a bit per atom), containing its parent's.
struct Model {
  int worlds = 0;
  int parent[max_worlds] = {-1, -1, -1};
  unsigned holds[max_worlds] = {0, 0, 0};
  bool found = false;

  constexpr bool above(int v, int w) const {  // w ≤ v
    for (int u = v; u >= 0; u = parent[u]) {
      if (u == w) return true;
    }
    return false;
  }
};

// Whether the model's root forces the last of the first `count` formulas, computed bottom-up over
// all of them (parts come before wholes) and from the top worlds down. It shares nothing with the
// search: it is what a refusal's counter-model is checked with.
constexpr bool forces_root(const Formulas& table, int count, const Model& model) {
  bool forced[max_worlds][max_formulas]{};
  for (int f = 0; f < count; ++f) {
    const Formula& x = table.items[f];
    for (int w = model.worlds - 1; w >= 0; --w) {
      bool value = false;
      switch (x.kind) {
        case Kind::atom:
          value = (model.holds[w] >> x.atom & 1U) != 0;
          break;
        case Kind::bottom:
          value = false;
          break;
        case Kind::conjunction:
          value = forced[w][x.first] && forced[w][x.second];
          break;
        case Kind::triple:
          value = forced[w][x.first] && forced[w][x.second] && forced[w][x.third];
          break;
        case Kind::disjunction:
          value = forced[w][x.first] || forced[w][x.second];
          break;
        case Kind::box:
          value = forced[w][x.first];
          break;
        case Kind::implication:
          // At every world above w (w included), the premise without the conclusion fails it.
          value = true;
          for (int v = 0; v < model.worlds; ++v) {
            if (model.above(v, w) && forced[v][x.first] && !forced[v][x.second]) value = false;
          }
          break;
        case Kind::decidable:
          // A ∨ ¬A: A at w, or A at no world above w.
          value = true;
          for (int v = 0; v < model.worlds; ++v) {
            if (model.above(v, w) && forced[v][x.first]) value = forced[w][x.first];
          }
          break;
      }
      forced[w][f] = value;
    }
  }
  return forced[0][count - 1];
}

// The smallest rooted model (by worlds: one, a chain of two, then the trees of three) whose root
// does not force the statement, the last formula read. Parents are fixed per shape; valuations
// are tried in order, each world's atoms a superset of its parent's.
consteval Model find_counter_model(const Formulas& table, int count, int atoms) {
  constexpr int shapes[][max_worlds] = {{-1, -1, -1}, {-1, 0, -1}, {-1, 0, 1}, {-1, 0, 0}};
  constexpr int sizes[] = {1, 2, 3, 3};
  const unsigned all = 1U << atoms;
  for (int shape = 0; shape < 4; ++shape) {
    if (sizes[shape] == 3 && atoms > 4) break;
    Model model{};
    model.worlds = sizes[shape];
    for (int w = 0; w < max_worlds; ++w) model.parent[w] = shapes[shape][w];
    // Odometer over the worlds' valuations.
    unsigned choice[max_worlds] = {0, 0, 0};
    while (true) {
      bool monotone = true;
      for (int w = 1; w < model.worlds; ++w) {
        const unsigned up = model.parent[w] >= 0 ? choice[model.parent[w]] : 0;
        if ((choice[w] & up) != up) monotone = false;
      }
      if (monotone) {
        for (int w = 0; w < model.worlds; ++w) model.holds[w] = choice[w];
        if (!forces_root(table, count, model)) {
          model.found = true;
          return model;
        }
      }
      int w = 0;
      while (w < model.worlds && ++choice[w] == all) choice[w++] = 0;
      if (w == model.worlds) break;
    }
  }
  return Model{};
}

// --- The refusal's text ------------------------------------------------------------------------

inline constexpr std::size_t max_text = 400;

struct Spelling {
  char characters[max_text]{};
  std::size_t size = 0;

  constexpr void put(std::string_view text) {
    for (char c : text) {
      if (size + 1 < max_text) characters[size++] = c;
    }
  }
  constexpr void put_number(int n) {
    if (n >= 10) put_number(n / 10);
    const char digit[] = {static_cast<char>('0' + n % 10), 0};
    put(digit);
  }
};

// An atom's name as a reader knows it: the type's name without its namespaces, unless it is a
// template's.
constexpr std::string_view short_name(std::string_view name) {
  if (name.find('<') != std::string_view::npos) return name;
  const std::size_t colons = name.rfind("::");
  return colons == std::string_view::npos ? name : name.substr(colons + 2);
}

template <class Atoms>
struct AtomNames;
template <class... Atoms>
struct AtomNames<AtomList<Atoms...>> {
  static constexpr std::string_view names[sizeof...(Atoms) + 1] = {
      short_name(type_name<Atoms>())..., {}};
};

// Binding strength in the plain syntax: -> binds loosest and to the right, then |, then &.
constexpr int strength(const Formulas& table, int f) {
  const Formula& x = table.items[f];
  if (x.kind == Kind::implication) return table.items[x.second].kind == Kind::bottom ? 4 : 1;
  if (x.kind == Kind::disjunction) return 2;
  if (x.kind == Kind::conjunction || x.kind == Kind::triple) return 3;
  return 4;
}

constexpr void spell(const Formulas& table, const std::string_view* names, int f, Spelling& out);

constexpr void spell_part(const Formulas& table, const std::string_view* names, int f, int at_least,
                          Spelling& out) {
  const bool parens = strength(table, f) < at_least;
  if (parens) out.put("(");
  spell(table, names, f, out);
  if (parens) out.put(")");
}

constexpr void spell(const Formulas& table, const std::string_view* names, int f, Spelling& out) {
  const Formula& x = table.items[f];
  switch (x.kind) {
    case Kind::atom:
      out.put(names[x.atom]);
      return;
    case Kind::bottom:
      out.put("_|_");
      return;
    case Kind::implication:
      if (table.items[x.second].kind == Kind::bottom) {
        out.put("~");
        spell_part(table, names, x.first, 4, out);
        return;
      }
      spell_part(table, names, x.first, 2, out);
      out.put(" -> ");
      spell_part(table, names, x.second, 1, out);
      return;
    case Kind::conjunction:
    case Kind::triple:
      spell_part(table, names, x.first, 4, out);
      out.put(" & ");
      spell_part(table, names, x.second, 4, out);
      if (x.kind == Kind::triple) {
        out.put(" & ");
        spell_part(table, names, x.third, 4, out);
      }
      return;
    case Kind::disjunction:
      spell_part(table, names, x.first, 3, out);
      out.put(" | ");
      spell_part(table, names, x.second, 3, out);
      return;
    case Kind::box:
      out.put("Proposition(");
      spell(table, names, x.first, out);
      out.put(")");
      return;
    case Kind::decidable:
      out.put("Decidable(");
      spell(table, names, x.first, out);
      out.put(")");
      return;
  }
}

// The counter-model of a statement the search refuted. The statement's own formulas come first in
// the table (the search adds its own after them), the statement last of them.
template <class Statement, std::size_t budget>
inline constexpr Model refutation = find_counter_model(derivation<Statement, budget>.formulas,
                                                       derivation<Statement, budget>.statement + 1,
                                                       derivation<Statement, budget>.atom_count);

// "<statement> is not provable: counter-model w0 {} <= w1 {A}" (worlds with the atoms that
// hold there, and which lies above which).
template <class Statement, std::size_t budget>
consteval Spelling refusal() {
  const Search& s = derivation<Statement, budget>;
  const std::string_view* names = AtomNames<AtomsOf<Statement>>::names;
  Spelling out{};
  spell(s.formulas, names, s.statement, out);
  out.put(" is not provable: ");
  const Model& model = refutation<Statement, budget>;
  if (!model.found) {
    out.put("no counter-model among the small ones searched (up to three worlds)");
    return out;
  }
  out.put("counter-model ");
  for (int w = 0; w < model.worlds; ++w) {
    if (w > 0) out.put(", ");
    out.put("w");
    out.put_number(w);
    if (model.parent[w] >= 0) {
      out.put(" >= w");
      out.put_number(model.parent[w]);
    }
    out.put(" {");
    bool first = true;
    for (int a = 0; a < s.atom_count; ++a) {
      if ((model.holds[w] >> a & 1U) == 0) continue;
      if (!first) out.put(" ");
      out.put(names[a]);
      first = false;
    }
    out.put("}");
  }
  return out;
}

template <std::size_t size>
struct Characters {
  char characters[size];
};

template <class Statement, std::size_t budget>
inline constexpr Spelling refusal_spelling = refusal<Statement, budget>();

template <class Statement, std::size_t budget>
consteval auto refusal_characters() {
  constexpr const Spelling& spelling = refusal_spelling<Statement, budget>;
  Characters<spelling.size + 1> text{};
  for (std::size_t i = 0; i < spelling.size; ++i) text.characters[i] = spelling.characters[i];
  text.characters[spelling.size] = 0;
  return text;
}

template <class Statement, std::size_t budget>
inline constexpr auto refusal_text = refusal_characters<Statement, budget>();

// clang prints a text argument as numbers, but types as they are written: there the model is
// spelled as types, kripke::world<1, kripke::above<0>, kripke::holds<A>> for a world above the
// root where A holds.
template <class... Types>
struct TypeList {};
template <class... Lists>
struct Concatenation;
template <>
struct Concatenation<> {
  using type = TypeList<>;
};
template <class... Types>
struct Concatenation<TypeList<Types...>> {
  using type = TypeList<Types...>;
};
template <class... First, class... Second, class... Rest>
struct Concatenation<TypeList<First...>, TypeList<Second...>, Rest...>
    : Concatenation<TypeList<First..., Second...>, Rest...> {};

template <class List, template <class...> class Target>
struct Rebind;
template <class... Types, template <class...> class Target>
struct Rebind<TypeList<Types...>, Target> {
  using type = Target<Types...>;
};

// --- The proof as code -------------------------------------------------------------------------

// The value of a cell, for a function body to return: copied out, or, for Bottom, never.
template <class T>
T value_of(const Lazy<T>& cell) {
  if constexpr (std::is_same_v<T, Bottom>) {
    (void)cell.force();
    std::terminate();  // unreachable: no Bottom exists
  } else {
    return cell.force();
  }
}

template <class... Cells, class... More>
std::tuple<Cells..., More...> extend(const std::tuple<Cells...>& environment, More... more) {
  return std::apply(
      [&](const Cells&... cells) { return std::tuple<Cells..., More...>(cells..., more...); },
      environment);
}

template <class Cell>
using CellValue = typename std::remove_cvref_t<Cell>::value_type;

template <class Statement, std::size_t budget, int n>
struct Step {
  static constexpr Node node = derivation<Statement, budget>.nodes[n];

  template <int child, class Goal, class Environment>
  static Goal child_value(const Environment& environment) {
    return Step<Statement, budget, node.children[child]>::template value<Goal>(environment);
  }
  template <int child, class Goal, class Environment>
  static Lazy<Goal> child_cell(const Environment& environment) {
    return Step<Statement, budget, node.children[child]>::template cell<Goal>(environment);
  }

  // Whether the rule forces nothing and makes evidence in outermost form, so that its cell is
  // made evaluated at once.
  static constexpr bool constructs = node.rule == Rule::lambda || node.rule == Rule::pair ||
                                     node.rule == Rule::triple || node.rule == Rule::box ||
                                     node.rule == Rule::decide || node.rule == Rule::left ||
                                     node.rule == Rule::right;
  // Whether the rule only makes new hypotheses out of functions, forcing nothing.
  static constexpr bool rewrites =
      node.rule == Rule::apply || node.rule == Rule::curry || node.rule == Rule::curry_triple ||
      node.rule == Rule::split_cases || node.rule == Rule::unbox_argument ||
      node.rule == Rule::decide_argument || node.rule == Rule::nested;

  // The goal's evidence as a cell: the hypothesis itself, an evaluated cell of what a
  // constructing rule makes, or a deferred cell for a rule that must force something.
  template <class Goal, class Environment>
  static Lazy<Goal> cell(const Environment& environment) {
    if constexpr (node.rule == Rule::hypothesis) {
      return std::get<node.hypothesis>(environment);
    } else if constexpr (constructs) {
      return Lazy<Goal>::evaluated(value<Goal>(environment));
    } else if constexpr (rewrites) {
      return Step<Statement, budget, node.children[continuation]>::template cell<Goal>(
          rewritten(environment));
    } else {
      return Lazy<Goal>::deferred([environment]() -> Goal { return value<Goal>(environment); });
    }
  }

  // The goal's evidence in outermost form, forcing what this rule needs.
  template <class Goal, class Environment>
  static Goal value(const Environment& environment) {
    constexpr Rule rule = node.rule;
    if constexpr (rule == Rule::hypothesis) {
      return value_of(std::get<node.hypothesis>(environment));
    } else if constexpr (rule == Rule::absurd) {
      (void)std::get<node.hypothesis>(environment).force();
      std::terminate();  // unreachable: no Bottom exists
    } else if constexpr (rule == Rule::lambda) {
      using A = typename Goal::argument_type;
      using B = typename Goal::result_type;
      if constexpr (std::tuple_size_v<Environment> == 0) {
        return Goal::constant(constant_node<Function<A, B>, A, B>());
      } else {
        return Goal([environment](const Lazy<A>& x) -> B {
          return child_value<0, B>(extend(environment, x));
        });
      }
    } else if constexpr (rule == Rule::pair) {
      return Goal(child_cell<0, CellValue<decltype(std::declval<Goal>().first())>>(environment),
                  child_cell<1, CellValue<decltype(std::declval<Goal>().second())>>(environment));
    } else if constexpr (rule == Rule::triple) {
      return Goal(child_cell<0, CellValue<decltype(std::declval<Goal>().first())>>(environment),
                  child_cell<1, CellValue<decltype(std::declval<Goal>().second())>>(environment),
                  child_cell<2, CellValue<decltype(std::declval<Goal>().third())>>(environment));
    } else if constexpr (rule == Rule::box) {
      return Proof(child_cell<0, typename Goal::content_type>(environment));
    } else if constexpr (rule == Rule::decide) {
      return Goal{child_cell<0, CellValue<decltype(std::declval<Goal>().lem)>>(environment)};
    } else if constexpr (rule == Rule::left) {
      using A = CellValue<decltype(std::declval<Goal>().left())>;
      return Goal(Left<A>(child_cell<0, A>(environment)));
    } else if constexpr (rule == Rule::right) {
      using B = CellValue<decltype(std::declval<Goal>().right())>;
      return Goal(Right<B>(child_cell<0, B>(environment)));
    } else if constexpr (rule == Rule::split_pair) {
      const auto& pair = std::get<node.hypothesis>(environment).force();
      return child_value<0, Goal>(extend(environment, pair.first(), pair.second()));
    } else if constexpr (rule == Rule::split_triple) {
      const auto& triple = std::get<node.hypothesis>(environment).force();
      return child_value<0, Goal>(
          extend(environment, triple.first(), triple.second(), triple.third()));
    } else if constexpr (rule == Rule::unbox) {
      const auto& box = std::get<node.hypothesis>(environment).force();
      return child_value<0, Goal>(extend(environment, box.content()));
    } else if constexpr (rule == Rule::undecide) {
      const auto& capability = std::get<node.hypothesis>(environment).force();
      return child_value<0, Goal>(extend(environment, capability.lem));
    } else if constexpr (rule == Rule::cases) {
      const auto& cases = std::get<node.hypothesis>(environment).force();
      if (cases.is_left()) return child_value<0, Goal>(extend(environment, cases.left()));
      return child_value<1, Goal>(extend(environment, cases.right()));
    } else {
      return Step<Statement, budget, node.children[continuation]>::template value<Goal>(
          rewritten(environment));
    }
  }

  // The rules that rewrite a function hypothesis into new ones, forcing nothing: the
  // environment that holds them, for the child `continuation`.
  static constexpr int continuation = node.rule == Rule::nested ? 1 : 0;

  template <class Environment>
  static auto rewritten(const Environment& environment) {
    const auto& f = std::get<node.hypothesis>(environment);
    using F = CellValue<decltype(f)>;
    using Argument = typename F::argument_type;
    using B = typename F::result_type;
    constexpr Rule rule = node.rule;
    if constexpr (rule == Rule::apply) {
      return extend(environment, deferred_application(f, std::get<node.other>(environment)));
    } else if constexpr (rule == Rule::curry) {
      using C = CellValue<decltype(std::declval<Argument>().first())>;
      using D = CellValue<decltype(std::declval<Argument>().second())>;
      Fn<C, Fn<D, B>> curried([f](const Lazy<C>& c) {
        return Fn<D, B>([f, c](const Lazy<D>& d) -> B {
          return f.force()(Lazy<Argument>::evaluated(Argument(c, d)));
        });
      });
      return extend(environment, Lazy<Fn<C, Fn<D, B>>>::evaluated(std::move(curried)));
    } else if constexpr (rule == Rule::curry_triple) {
      using C = CellValue<decltype(std::declval<Argument>().first())>;
      using D = CellValue<decltype(std::declval<Argument>().second())>;
      using E = CellValue<decltype(std::declval<Argument>().third())>;
      Fn<C, Fn<D, Fn<E, B>>> curried([f](const Lazy<C>& c) {
        return Fn<D, Fn<E, B>>([f, c](const Lazy<D>& d) {
          return Fn<E, B>([f, c, d](const Lazy<E>& e) -> B {
            return f.force()(Lazy<Argument>::evaluated(Argument(c, d, e)));
          });
        });
      });
      return extend(environment, Lazy<Fn<C, Fn<D, Fn<E, B>>>>::evaluated(std::move(curried)));
    } else if constexpr (rule == Rule::split_cases) {
      using C = CellValue<decltype(std::declval<Argument>().left())>;
      using D = CellValue<decltype(std::declval<Argument>().right())>;
      Fn<C, B> on_left([f](const Lazy<C>& c) -> B {
        return f.force()(Lazy<Argument>::evaluated(Argument(Left<C>(c))));
      });
      Fn<D, B> on_right([f](const Lazy<D>& d) -> B {
        return f.force()(Lazy<Argument>::evaluated(Argument(Right<D>(d))));
      });
      return extend(environment, Lazy<Fn<C, B>>::evaluated(std::move(on_left)),
                    Lazy<Fn<D, B>>::evaluated(std::move(on_right)));
    } else if constexpr (rule == Rule::unbox_argument) {
      using C = typename Argument::content_type;
      Fn<C, B> unboxed(
          [f](const Lazy<C>& c) -> B { return f.force()(Lazy<Argument>::evaluated(Proof(c))); });
      return extend(environment, Lazy<Fn<C, B>>::evaluated(std::move(unboxed)));
    } else if constexpr (rule == Rule::decide_argument) {
      using Cases = CellValue<decltype(std::declval<Argument>().lem)>;
      Fn<Cases, B> decided([f](const Lazy<Cases>& cases) -> B {
        return f.force()(Lazy<Argument>::evaluated(Argument{cases}));
      });
      return extend(environment, Lazy<Fn<Cases, B>>::evaluated(std::move(decided)));
    } else {
      static_assert(rule == Rule::nested);
      // (C -> D) -> B: the first child proves C -> D from D -> B, which is d |-> f(c |-> d);
      // the second proves the goal from B, f applied to that proof, deferred.
      using C = typename Argument::argument_type;
      using D = typename Argument::result_type;
      Fn<D, B> weakened([f](const Lazy<D>& d) -> B {
        return f.force()(
            Lazy<Argument>::evaluated(Argument([d](const Lazy<C>&) -> D { return value_of(d); })));
      });
      auto function_environment =
          extend(environment, Lazy<Fn<D, B>>::evaluated(std::move(weakened)));
      return extend(environment, Lazy<B>::deferred([f, function_environment]() -> B {
                      return f.force()(child_cell<0, Argument>(function_environment));
                    }));
    }
  }

  // The top-level function of an Fn statement, as a library operation: its immortal constant
  // calls this.
  template <class A, class B>
  struct Function {
    static constexpr std::string_view name = "prove";
    B operator()(const Lazy<A>& x) const { return child_value<0, B>(std::tuple<Lazy<A>>(x)); }
  };
};

}  // namespace detail::proving

// What the compiler reports for a statement that is not provable, in the first line of the error:
// the statement and a Kripke counter-model, the worlds and the atoms that hold at each. g++ prints
// it as a text in the plain syntax; clang, which prints a text argument as numbers, as types.
//
// The types that spell a model under clang live in a namespace of their own, so that a program's
// `using namespace PropositionalLogic;` brings no common word (world, holds) into its scope.
#if defined(__clang__)
template <class Statement, class CounterModel>
struct not_provable;
namespace kripke {
template <class... Worlds>
struct model;
template <int number, class... AboveAndHolds>
struct world;
template <int number>
struct above;
template <class... Atoms>
struct holds;
}  // namespace kripke

namespace detail::proving {
template <unsigned mask, class Atoms, class Indices>
struct Holds;
template <unsigned mask, class... Atoms, std::size_t... index>
struct Holds<mask, AtomList<Atoms...>, std::index_sequence<index...>> {
  using type =
      typename Rebind<typename Concatenation<std::conditional_t<
                          ((mask >> index) & 1U) != 0, TypeList<Atoms>, TypeList<>>...>::type,
                      kripke::holds>::type;
};
template <const Model& model, class Atoms, int w>
struct World {
  using Holding =
      typename Holds<model.holds[w], Atoms, std::make_index_sequence<Atoms::size>>::type;
  using type = std::conditional_t<
      (model.parent[w] < 0), kripke::world<w, Holding>,
      kripke::world<w, kripke::above<(model.parent[w] < 0 ? 0 : model.parent[w])>, Holding>>;
};
template <const Model& model, class Atoms, class Indices>
struct Worlds;
template <const Model& model, class Atoms, std::size_t... w>
struct Worlds<model, Atoms, std::index_sequence<w...>> {
  using type = kripke::model<typename World<model, Atoms, static_cast<int>(w)>::type...>;
};
template <class Statement, std::size_t budget>
using Refusal =
    not_provable<Statement, typename Worlds<refutation<Statement, budget>, AtomsOf<Statement>,
                                            std::make_index_sequence<static_cast<std::size_t>(
                                                refutation<Statement, budget>.worlds)>>::type>;
}  // namespace detail::proving
#else
template <detail::Text refusal>
struct not_provable;
#endif

template <class Statement, std::size_t step_budget>
Statement prove() {
  using namespace detail::proving;
  constexpr Outcome outcome = derivation<Statement, step_budget>.outcome();
  static_assert(
      outcome != Outcome::out_of_steps,
      "prove<Statement>: the search ran out of steps before it decided the statement; "
      "raise its budget with prove<Statement, steps>() (the default is "
      "default_prove_steps; beyond about twice that, clang also needs -fconstexpr-steps)");
  static_assert(outcome != Outcome::too_large,
                "prove<Statement>: the statement is too large for the search (more than 512 rules "
                "in a proof, 32 hypotheses, 160 nested rules or 192 formulas): split it into "
                "lemmas, each proved on its own");
  if constexpr (outcome == Outcome::proved) {
    return Step<Statement, step_budget,
                derivation<Statement, step_budget>.root>::template value<Statement>(std::tuple<>());
  } else if constexpr (outcome == Outcome::refuted) {
#if defined(__clang__)
    (void)sizeof(Refusal<Statement, step_budget>);
#else
    (void)sizeof(not_provable<detail::Text(refusal_text<Statement, step_budget>.characters)>);
#endif
    std::terminate();
  } else {
    std::terminate();
  }
}

}  // namespace PropositionalLogic
