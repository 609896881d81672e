// The runtime prover against the table of statements that prove<> is tested on
// (logic/tests/support/statement_table.hpp): the same answer for every statement, each answer with
// evidence that its checker accepts. A procedure that proves a non-theorem is as wrong as one that
// misses a theorem, so both directions count. Where both prove, the two proofs are run as
// programs on the same evidence and must give the same results: the runtime prover's proofs are
// written as C++ at build time (table_proofs.hpp), prove<>'s are made by the compiler.
#include "support/statement_table.hpp"
#include "table_proofs.hpp"

#include <kestrane/prover/decide.hpp>
#include <kestrane/prover/model_check.hpp>
#include <kestrane/prover/parse.hpp>
#include <kestrane/prover/proof_checker.hpp>
#include <kestrane/prover/proof_search.hpp>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace {

using namespace kestrane::prover;
using kestrane_test::statements::Expected;
using kestrane_test::statements::table;

template <class Entry>
void expect_agreement(const Entry& entry) {
  SCOPED_TRACE(std::string(entry.name) + ": " + std::string(entry.text));
  FormulaStore store;
  const Sequent sequent{{}, parse_plain(store, entry.text)};
  Prover prover(store);
  const Decision decision = prover.decide(sequent);
  if (entry.expected == Expected::provable) {
    ASSERT_EQ(decision.verdict, Verdict::theorem);
    const Proof proof = find_proof(store, sequent);
    const ProofVerdict verdict = check_proof(proof, sequent);
    EXPECT_TRUE(verdict.accepted) << "step " << verdict.step << ": " << verdict.reason;
  } else {
    ASSERT_EQ(decision.verdict, Verdict::counter_satisfiable);
    ASSERT_TRUE(decision.model.has_value());
    const ModelCheck check = check_counter_model(*decision.model, sequent);
    EXPECT_TRUE(check.ok) << check.reason;
  }
}

TEST(AgreementWithCompileTimeProofs, EveryStatementOfTheSharedTable) {
  std::apply([](const auto&... entry) { (expect_agreement(entry), ...); }, table);
}

// --- The two proofs as programs ----------------------------------------------------------------

namespace values {

using namespace PropositionalLogic;
using kestrane_test::statements::A;
using kestrane_test::statements::B;
using kestrane_test::statements::C;
using kestrane_test::statements::D;

// What a refutation given to a proof throws when it is called.
struct Refuted {};

template <class T>
inline constexpr bool is_atom =
    std::is_same_v<T, A> || std::is_same_v<T, B> || std::is_same_v<T, C> || std::is_same_v<T, D>;

// Evidence given to both proofs. Every atom made carries a number of its own; a function given
// returns evidence made when the function was, so that it answers both proofs alike however often
// and in whatever order they call it; disjunctions alternate between Left and Right.
class Evidence {
 public:
  explicit Evidence(bool left_first) : left_(!left_first) {}

  template <class T>
  Lazy<T> make() {
    if constexpr (std::is_same_v<T, Bottom>) {
      return Lazy<Bottom>::deferred([]() -> Bottom { throw Refuted{}; });
    } else if constexpr (is_atom<T>) {
      return Lazy<T>::evaluated(T{next_++});
    } else {
      return make_compound(static_cast<T*>(nullptr));
    }
  }

 private:
  template <class X, class Y>
  Lazy<Fn<X, Y>> make_compound(Fn<X, Y>*) {
    if constexpr (std::is_same_v<Y, Bottom>) {
      return evaluated(Not<X>([](const Lazy<X>&) -> Bottom { throw Refuted{}; }));
    } else {
      return evaluated(
          Fn<X, Y>([result = make<Y>()](const Lazy<X>&) -> Y { return result.force(); }));
    }
  }
  template <class X, class Y>
  Lazy<Pair<X, Y>> make_compound(Pair<X, Y>*) {
    return evaluated(Pair<X, Y>(make<X>(), make<Y>()));
  }
  template <class X, class Y>
  Lazy<Either<X, Y>> make_compound(Either<X, Y>*) {
    left_ = !left_;
    if (left_) return evaluated(Either<X, Y>(Left<X>(make<X>())));
    return evaluated(Either<X, Y>(Right<Y>(make<Y>())));
  }

  int next_ = 1;
  bool left_;
};

// The runtime prover states a theorem with the connectives alone: a box Proposition<X> is X, a
// capability Decidable<X> is X | ~X, and a Triple is nested pairs. convert<To>(cell) carries
// evidence across, either way, forcing nothing until the result is forced.
template <class To>
struct Convert;

template <class To, class From>
Lazy<To> convert(const Lazy<From>& cell) {
  if constexpr (std::is_same_v<To, From>) {
    return cell;
  } else {
    return Lazy<To>::deferred([cell]() -> To { return Convert<To>::from(cell); });
  }
}

template <class To>
struct Convert {
  template <class X>
  static To from(const Lazy<Proposition<X>>& box) {
    return convert<To>(box.force().content()).force();
  }
  template <class X>
  static To from(const Lazy<Decidable<X>>& capability) {
    return convert<To>(capability.force().lem).force();
  }
};
template <class X>
struct Convert<Proposition<X>> {
  template <class From>
  static Proposition<X> from(const Lazy<From>& cell) {
    return PropositionalLogic::Proof(convert<X>(cell));
  }
};
template <class X>
struct Convert<Decidable<X>> {
  template <class From>
  static Decidable<X> from(const Lazy<From>& cell) {
    return Decidable<X>{convert<Either<X, Not<X>>>(cell)};
  }
};
template <class X, class Y>
struct Convert<Fn<X, Y>> {
  template <class X0, class Y0>
  static Fn<X, Y> from(const Lazy<Fn<X0, Y0>>& function) {
    return Fn<X, Y>([function](const Lazy<X>& argument) -> Y {
      return convert<Y>(Lazy<Y0>::evaluated(function.force()(convert<X0>(argument)))).force();
    });
  }
};
template <class X, class Y>
struct Convert<Pair<X, Y>> {
  template <class X0, class Y0>
  static Pair<X, Y> from(const Lazy<Pair<X0, Y0>>& pair) {
    return Pair<X, Y>(convert<X>(pair.force().first()), convert<Y>(pair.force().second()));
  }
  template <class X0, class Y0, class Z0>
  static Pair<X, Y> from(const Lazy<Triple<X0, Y0, Z0>>& triple) {
    const Triple<X0, Y0, Z0>& value = triple.force();
    return Pair<X, Y>(convert<X>(value.first()),
                      convert<Y>(evaluated(Pair<Y0, Z0>(value.second(), value.third()))));
  }
};
template <class X, class Y, class Z>
struct Convert<Triple<X, Y, Z>> {
  template <class X0, class Y0, class Z0>
  static Triple<X, Y, Z> from(const Lazy<Pair<X0, Pair<Y0, Z0>>>& pair) {
    const Pair<Y0, Z0>& rest = pair.force().second().force();
    return Triple<X, Y, Z>(convert<X>(pair.force().first()), convert<Y>(rest.first()),
                           convert<Z>(rest.second()));
  }
};
template <class X, class Y>
struct Convert<Either<X, Y>> {
  template <class X0, class Y0>
  static Either<X, Y> from(const Lazy<Either<X0, Y0>>& cases) {
    if (cases.force().is_left()) return Left<X>(convert<X>(cases.force().left()));
    return Right<Y>(convert<Y>(cases.force().right()));
  }
};

// Runs two proofs of one statement side by side, the second given exactly what the first is, and
// records where their results differ: an atom's number, a disjunction's side, a refutation where
// the other gives evidence. Functions in a result are called on fresh evidence, the same for both.
class Comparison {
 public:
  explicit Comparison(bool left_first) : evidence_(left_first) {}

  template <class T>
  void compare(const Lazy<T>& ours, const Lazy<T>& theirs, const std::string& where) {
    const Outcome<T> first = run(ours);
    const Outcome<T> second = run(theirs);
    if (first.refuted || second.refuted) {
      EXPECT_EQ(first.refuted, second.refuted) << where << ": only one proof was refuted";
      ++observations_;
      return;
    }
    compare_values(*first.value, *second.value, where);
  }

  // How many ends were compared: atoms, and refutations that both proofs ran into.
  int observations() const { return observations_; }

 private:
  template <class T>
  struct Outcome {
    const T* value = nullptr;
    bool refuted = false;
  };
  template <class T>
  static Outcome<T> run(const Lazy<T>& cell) {
    try {
      return {&cell.force(), false};
    } catch (const Refuted&) {
      return {nullptr, true};
    }
  }

  template <class T>
  void compare_values(const T& ours, const T& theirs, const std::string& where) {
    if constexpr (std::is_same_v<T, Bottom>) {
      ADD_FAILURE() << where << ": evidence of falsity";
    } else if constexpr (is_atom<T>) {
      EXPECT_EQ(ours.value, theirs.value) << where;
      ++observations_;
    } else {
      compare_compound(ours, theirs, where);
    }
  }
  template <class X, class Y>
  void compare_compound(const Pair<X, Y>& ours, const Pair<X, Y>& theirs,
                        const std::string& where) {
    compare(ours.first(), theirs.first(), where + ".first");
    compare(ours.second(), theirs.second(), where + ".second");
  }
  template <class X, class Y>
  void compare_compound(const Either<X, Y>& ours, const Either<X, Y>& theirs,
                        const std::string& where) {
    if (ours.is_left() != theirs.is_left()) {
      ADD_FAILURE() << where << ": the proofs take different sides";
      return;
    }
    if (ours.is_left()) {
      compare(ours.left(), theirs.left(), where + ".left");
    } else {
      compare(ours.right(), theirs.right(), where + ".right");
    }
  }
  template <class X, class Y>
  void compare_compound(const Fn<X, Y>& ours, const Fn<X, Y>& theirs, const std::string& where) {
    const Lazy<X> argument = evidence_.template make<X>();
    const auto call = [&argument](const Fn<X, Y>& function) {
      return Lazy<Y>::deferred([function, argument]() -> Y { return function(argument); });
    };
    compare(call(ours), call(theirs), where + "(x)");
  }

  Evidence evidence_;
  int observations_ = 0;
};

template <std::size_t Index>
void expect_same_results() {
  using Entry = std::remove_cvref_t<decltype(std::get<Index>(table))>;
  using Emitted = kestrane_test::statements::emitted::Emitted<Index>;
  const Entry& entry = std::get<Index>(table);
  if constexpr (Emitted::exists) {
    SCOPED_TRACE(std::string(entry.name) + ": " + std::string(entry.text));
    using Statement = typename Emitted::Statement;
    const auto compile_time = convert<Statement>(evaluated(prove<typename Entry::Statement>()));
    const auto runtime = Lazy<Statement>::evaluated(Emitted::theorem());
    for (const bool left_first : {true, false}) {
      Comparison comparison(left_first);
      comparison.compare(compile_time, runtime, "result");
      EXPECT_GT(comparison.observations(), 0) << "nothing was compared";
    }
  } else {
    EXPECT_EQ(entry.expected, Expected::not_provable) << entry.name << ": no runtime proof";
  }
}

}  // namespace values

// The comparison itself tells apart proofs that differ in a side, an atom or a refutation.
TEST(AgreementWithCompileTimeProofs, TheComparisonTellsDifferentProofsApart) {
  using namespace PropositionalLogic;
  using values::A;
  using values::B;
  using values::Comparison;
  const auto compare = [](const auto& ours, const auto& theirs) {
    Comparison comparison(true);
    comparison.compare(evaluated(ours), evaluated(theirs), "result");
  };
  using Either_ = Fn<Pair<A, B>, Either<A, B>>;
  const Either_ left(
      [](const Lazy<Pair<A, B>>& both) { return Either<A, B>(Left(both.force().first())); });
  const Either_ right(
      [](const Lazy<Pair<A, B>>& both) { return Either<A, B>(Right(both.force().second())); });
  EXPECT_NONFATAL_FAILURE(compare(left, right), "different sides");
  compare(left, left);

  using Choose = Fn<Pair<A, A>, A>;
  const Choose first([](const Lazy<Pair<A, A>>& both) { return both.force().first().force(); });
  const Choose second([](const Lazy<Pair<A, A>>& both) { return both.force().second().force(); });
  EXPECT_NONFATAL_FAILURE(compare(first, second), "Which is: ");

  using Refute = Fn<Pair<A, Not<A>>, Either<A, A>>;
  const Refute refutes([](const Lazy<Pair<A, Not<A>>>& both) -> Either<A, A> {
    return absurd(both.force().second().force()(both.force().first()));
  });
  const Refute returns(
      [](const Lazy<Pair<A, Not<A>>>& both) { return Either<A, A>(Left(both.force().first())); });
  EXPECT_NONFATAL_FAILURE(compare(refutes, returns), "only one proof was refuted");
}

TEST(AgreementWithCompileTimeProofs, BothProofsGiveTheSameResultsOnTheSameEvidence) {
  [&]<std::size_t... Index>(std::index_sequence<Index...>) {
    (values::expect_same_results<Index>(), ...);
  }
  (std::make_index_sequence<std::tuple_size_v<std::remove_cvref_t<decltype(table)>>>{});
}

}  // namespace
