// prove<>: proofs written by the compiler from their statements.
//
// Against the shared table of statements: every theorem yields a proof, run here on real values
// (every value it returns must be one it was given, and a refutation can only throw); every
// non-theorem is refused by the search, with a counter-model that a forcing check separate from
// the search confirms. Then, for a few proofs, what they force and when, which cells they share,
// and what making them costs.
#include <kestrane/PropositionalLogic.hpp>

#include "support/allocation_counter.hpp"
#include "support/counting.hpp"
#include "support/statement_table.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <utility>

namespace {

using namespace PropositionalLogic;
using kestrane_test::AllocationCounter;
using kestrane_test::counted;
using kestrane_test::Counter;
using kestrane_test::Failure;
using kestrane_test::statements::A;
using kestrane_test::statements::B;
using kestrane_test::statements::C;
using kestrane_test::statements::D;
using kestrane_test::statements::Expected;
using kestrane_test::statements::table;

// --- Running a proof on real values ------------------------------------------------------------

// What a refutation given to a proof throws when it is called.
struct Refuted {};

// Makes evidence for the premises a proof is called with, and checks what the proof returns: an
// atom's value must be one that was given (a proof cannot make one up), and each side of each
// disjunction given alternates, so that both sides of a case analysis run over the table.
class Exerciser {
 public:
  // The first disjunction given is a Left, or a Right.
  explicit Exerciser(bool left_first) : left_(!left_first) {}

  template <class T>
  Lazy<T> make() {
    if constexpr (std::is_same_v<T, Bottom>) {
      return Lazy<Bottom>::deferred([]() -> Bottom { throw Refuted{}; });
    } else if constexpr (is_atom<T>) {
      const int value = next_++;
      given_.insert({tag<T>(), value});
      return Lazy<T>::evaluated(T{value});
    } else {
      return make_compound(static_cast<T*>(nullptr));
    }
  }

  // Uses the evidence as a caller would, to the bottom: calls functions, opens every component.
  template <class T>
  void use(const Lazy<T>& cell) {
    try {
      use_value(cell.force());
    } catch (const Refuted&) {
      ++refutations_;
    }
  }

  int atoms_checked() const { return atoms_checked_; }

 private:
  template <class T>
  static constexpr bool is_atom =
      std::is_same_v<T, A> || std::is_same_v<T, B> || std::is_same_v<T, C> || std::is_same_v<T, D>;
  template <class T>
  static constexpr char tag() {
    return std::is_same_v<T, A>   ? 'A'
           : std::is_same_v<T, B> ? 'B'
           : std::is_same_v<T, C> ? 'C'
                                  : 'D';
  }

  template <class X, class Y>
  Lazy<Fn<X, Y>> make_compound(Fn<X, Y>*) {
    if constexpr (std::is_same_v<Y, Bottom>) {
      return evaluated(Not<X>([](const Lazy<X>&) -> Bottom { throw Refuted{}; }));
    } else {
      return evaluated(Fn<X, Y>([this](const Lazy<X>&) { return make<Y>().force(); }));
    }
  }
  template <class X, class Y>
  Lazy<Pair<X, Y>> make_compound(Pair<X, Y>*) {
    return evaluated(Pair<X, Y>(make<X>(), make<Y>()));
  }
  template <class X, class Y, class Z>
  Lazy<Triple<X, Y, Z>> make_compound(Triple<X, Y, Z>*) {
    return evaluated(Triple<X, Y, Z>(make<X>(), make<Y>(), make<Z>()));
  }
  template <class X, class Y>
  Lazy<Either<X, Y>> make_compound(Either<X, Y>*) {
    left_ = !left_;
    if (left_) return evaluated(Either<X, Y>(Left<X>(make<X>())));
    return evaluated(Either<X, Y>(Right<Y>(make<Y>())));
  }
  template <class X>
  Lazy<Proposition<X>> make_compound(Proposition<X>*) {
    return evaluated(Proof(make<X>()));
  }
  template <class X>
  Lazy<Decidable<X>> make_compound(Decidable<X>*) {
    return evaluated(Decidable<X>{make<Either<X, Not<X>>>()});
  }

  template <class T>
  void use_value(const T& value) {
    if constexpr (is_atom<T>) {
      EXPECT_TRUE(given_.count({tag<T>(), value.value}))
          << tag<T>() << value.value << " was never given to the proof";
      ++atoms_checked_;
    } else {
      use_compound(value);
    }
  }
  template <class X, class Y>
  void use_compound(const Fn<X, Y>& f) {
    if constexpr (std::is_same_v<Y, Bottom>) {
      EXPECT_THROW((void)f(make<X>()), Refuted) << "a refutation can only end by throwing";
      ++refutations_;
    } else {
      use(evaluated(f(make<X>())));
    }
  }
  template <class X, class Y>
  void use_compound(const Pair<X, Y>& pair) {
    use(pair.first());
    use(pair.second());
  }
  template <class X, class Y, class Z>
  void use_compound(const Triple<X, Y, Z>& triple) {
    use(triple.first());
    use(triple.second());
    use(triple.third());
  }
  template <class X, class Y>
  void use_compound(const Either<X, Y>& cases) {
    if (cases.is_left()) {
      use(cases.left());
    } else {
      use(cases.right());
    }
  }
  template <class X>
  void use_compound(const Proposition<X>& box) {
    use(box.content());
  }
  template <class X>
  void use_compound(const Decidable<X>& capability) {
    use(capability.lem);
  }

  std::set<std::pair<char, int>> given_;
  int next_ = 1;
  bool left_;
  int atoms_checked_ = 0;
  int refutations_ = 0;
};

template <std::size_t... index>
void for_each_entry(auto&& visit, std::index_sequence<index...>) {
  (visit(std::get<index>(table)), ...);
}
void for_each_entry(auto&& visit) {
  for_each_entry(visit,
                 std::make_index_sequence<std::tuple_size_v<std::decay_t<decltype(table)>>>());
}

TEST(ProveTable, TheoremsAreProvedAndRunOnRealValues) {
  int theorems = 0;
  int atoms_checked = 0;
  for_each_entry([&](const auto& entry) {
    using Entry = std::decay_t<decltype(entry)>;
    using S = typename Entry::Statement;
    constexpr auto outcome = detail::proving::derivation<S, default_prove_steps>.outcome();
    if constexpr (outcome == detail::proving::Outcome::proved) {
      ASSERT_EQ(entry.expected, Expected::provable) << entry.name << " was proved";
      SCOPED_TRACE(std::string(entry.name));
      // Twice, so that each disjunction given is a Left once and a Right once.
      for (const bool left_first : {true, false}) {
        Exerciser exerciser(left_first);
        exerciser.use(evaluated(prove<S>()));
        atoms_checked += exerciser.atoms_checked();
      }
      ++theorems;
    } else {
      EXPECT_EQ(entry.expected, Expected::not_provable) << entry.name << " was refused";
    }
  });
  EXPECT_EQ(theorems, 27);
  EXPECT_GE(atoms_checked, 40) << "the proofs' results were checked";
}

TEST(ProveTable, NonTheoremsAreRefusedWithACheckedCounterModel) {
  int refused = 0;
  for_each_entry([&](const auto& entry) {
    using Entry = std::decay_t<decltype(entry)>;
    using S = typename Entry::Statement;
    using namespace detail::proving;
    constexpr auto outcome = derivation<S, default_prove_steps>.outcome();
    if constexpr (outcome == Outcome::refuted) {
      EXPECT_TRUE((refutation<S, default_prove_steps>.found)) << entry.name;
      ++refused;
    }
  });
  EXPECT_EQ(refused, 12);
}

TEST(ProveRefusal, SpellsTheStatementAndTheSmallestCounterModel) {
  using namespace detail::proving;
  const auto text = [](const auto& spelling) {
    return std::string(spelling.characters, spelling.size);
  };
  EXPECT_EQ(text(refusal_spelling<Fn<Fn<Fn<A, B>, A>, A>, default_prove_steps>),
            "((A -> B) -> A) -> A is not provable: counter-model w0 {}, w1 >= w0 {A}");
  EXPECT_EQ(text(refusal_spelling<Either<A, Not<A>>, default_prove_steps>),
            "A | ~A is not provable: counter-model w0 {}, w1 >= w0 {A}");
  // A classical non-theorem refuted by one world, and one that needs two worlds above the root.
  EXPECT_EQ(text(refusal_spelling<Fn<A, B>, default_prove_steps>),
            "A -> B is not provable: counter-model w0 {A}");
  EXPECT_EQ(text(refusal_spelling<Fn<Fn<Not<Not<A>>, A>, Either<A, Not<A>>>, default_prove_steps>),
            "(~~A -> A) -> A | ~A is not provable: counter-model w0 {}, w1 >= w0 {A}, w2 >= w0 {}");
}

// --- What a proof forces, shares and costs -----------------------------------------------------

TEST(ProveForcing, SwapOpensThePairWhenCalledAndReturnsItsVeryCells) {
  Counter pair_runs, first_runs, second_runs;
  const Fn<Pair<A, B>, Pair<B, A>> swap = prove<Fn<Pair<A, B>, Pair<B, A>>>();
  const auto first = counted(first_runs, A{1});
  const auto second = counted(second_runs, B{2});
  const auto pair = Lazy<Pair<A, B>>::deferred([&] {
    pair_runs.runs.fetch_add(1);
    return Pair<A, B>(first, second);
  });
  const Pair<B, A> swapped = swap(pair);
  EXPECT_EQ(*pair_runs, 1);
  EXPECT_EQ(*first_runs + *second_runs, 0) << "the components stay deferred";
  EXPECT_TRUE(swapped.first().same_cell(second));
  EXPECT_TRUE(swapped.second().same_cell(first));
  EXPECT_EQ(swapped.first().force().value, 2);
}

TEST(ProveForcing, WeakeningNeverForcesTheSecondArgumentNorTheFirstBeforeTheCall) {
  Counter first_runs, second_runs;
  const Fn<A, Fn<B, A>> weaken = prove<Fn<A, Fn<B, A>>>();
  const auto first = counted(first_runs, A{7});
  const Fn<B, A> waiting = weaken(first);
  EXPECT_EQ(*first_runs, 0);
  const A result = waiting(kestrane_test::failing<B>(second_runs, "the second argument"));
  EXPECT_EQ(result.value, 7);
  EXPECT_EQ(*first_runs, 1);
  EXPECT_EQ(*second_runs, 0);
}

TEST(ProveForcing, DisjunctionEliminationCallsOnlyTheFunctionOfItsSide) {
  using Statement = Fn<Triple<Either<A, B>, Fn<A, C>, Fn<B, C>>, C>;
  Counter on_a_cell, on_b_cell, on_a_calls;
  const Fn<A, C> on_a([&](const Lazy<A>& a) {
    on_a_calls.runs.fetch_add(1);
    return C{a.force().value * 10};
  });
  const auto premises = Triple<Either<A, B>, Fn<A, C>, Fn<B, C>>(
      evaluated(Either<A, B>(Left(A{4}))), counted(on_a_cell, on_a),
      kestrane_test::failing<Fn<B, C>>(on_b_cell, "the other side's function"));
  const C result = prove<Statement>()(evaluated(premises));
  EXPECT_EQ(result.value, 40);
  EXPECT_EQ(*on_a_cell, 1);
  EXPECT_EQ(*on_a_calls, 1);
  EXPECT_EQ(*on_b_cell, 0);
}

TEST(ProveForcing, ADecidableAtomDecidesWithoutTheDoubleNegationWhenItHolds) {
  using Statement = Fn<Decidable<A>, Fn<Not<Not<A>>, A>>;
  Counter refutation_calls;
  const Not<Not<A>> never([&](const Lazy<Not<A>>&) -> Bottom {
    refutation_calls.runs.fetch_add(1);
    throw Failure("double negation called");
  });
  const auto holds = Decidable<A>{evaluated(Either<A, Not<A>>(Left(A{3})))};
  EXPECT_EQ(prove<Statement>()(evaluated(holds))(evaluated(never)).value, 3);
  EXPECT_EQ(*refutation_calls, 0);
  // Where A is refuted, the double negation is called with that refutation, and what it throws
  // comes out.
  const Not<A> refutation([](const Lazy<A>&) -> Bottom { throw Failure("refuted"); });
  const auto fails = Decidable<A>{evaluated(Either<A, Not<A>>(Right(refutation)))};
  EXPECT_THROW((void)prove<Statement>()(evaluated(fails))(evaluated(never)), Failure);
  EXPECT_EQ(*refutation_calls, 1);
}

TEST(ProveCost, AnImplicationIsAnImmortalConstantMadeWithoutAllocating) {
  using Statement = Fn<Fn<A, B>, Fn<Not<B>, Not<A>>>;
  AllocationCounter allocations;
  const Statement first = prove<Statement>();
  const Statement second = prove<Statement>();
  EXPECT_EQ(allocations.count(), 0U);
  EXPECT_TRUE(first.same_function(second));
  EXPECT_EQ(first.constant_name(), "prove");
}

// A proof of a generic statement is generic: one variable template serves every pair of types.
template <class X, class Y>
const Fn<Pair<X, Y>, Pair<Y, X>> generic_swap = prove<Fn<Pair<X, Y>, Pair<Y, X>>>();

TEST(ProveGeneric, AVariableTemplateProvesForEveryAtomType) {
  const Pair<std::string, int> swapped =
      generic_swap<int, std::string>(evaluated(Pair<int, std::string>(1, std::string("one"))));
  EXPECT_EQ(swapped.first().force(), "one");
  EXPECT_EQ(swapped.second().force(), 1);
  // With equal atoms the statement is another one, and so may be its proof: a pair of two ints
  // proves a pair of two ints as it stands.
  const auto pair = evaluated(Pair<int, int>(1, 2));
  const Pair<int, int> same = generic_swap<int, int>(pair);
  EXPECT_TRUE(same.first().same_cell(pair.force().first()));
}

}  // namespace
