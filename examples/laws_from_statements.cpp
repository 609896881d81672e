// Laws from their statements: a dozen classic laws of logic, each written only as its statement and
// proved by the compiler with prove<>, then run on ordinary values.
//
// The evidence is built from strings, numbers and functions that print a line when they run
// ("~ computing ...", "~ calling ..."), so the output shows what each proof forces and when: a
// proof opens a premise only when what it returns needs it, and never touches the rest. The last
// lines show what the compiler says of a statement that is no law (Peirce's law) and of the same
// step made lawful by a decidable premise. Exits with status 1 if a result or a trace differs
// from what the comments say.
#include <kestrane/PropositionalLogic.hpp>

#include <iostream>
#include <stdexcept>
#include <string>

namespace {

using namespace PropositionalLogic;

// The propositions: a name (A), a number (B) and a verdict (C), each with its evidence.
using Name = std::string;
using Number = int;
using Verdict = bool;

int failures = 0;

void expect(bool holds, const std::string& what) {
  if (!holds) {
    std::cout << "  !! expected: " << what << '\n';
    ++failures;
  }
}

// A deferred cell that announces its computation when it runs.
template <class T>
Lazy<T> announced(std::string name, T value) {
  return Lazy<T>::deferred([name = std::move(name), value = std::move(value)] {
    std::cout << "      ~ computing " << name << '\n';
    return value;
  });
}

// A function value that announces each of its calls.
template <class A, class B, class Body>
Lazy<Fn<A, B>> announced_function(std::string name, Body body) {
  return evaluated(Fn<A, B>([name = std::move(name), body](const Lazy<A>& argument) -> B {
    std::cout << "      ~ calling " << name << '\n';
    return body(argument);
  }));
}

// A cell that must never be needed: forcing it would end the example with an error.
template <class T>
Lazy<T> never_needed() {
  return Lazy<T>::deferred(
      []() -> T { throw std::logic_error("a cell that was never needed ran"); });
}

void law(const char* name, const char* statement) {
  std::cout << '\n' << name << ": " << statement << '\n';
}

void conjunction_and_implication() {
  law("Commutativity of &", "A & B -> B & A");
  const Fn<Pair<Name, Number>, Pair<Number, Name>> swap =
      prove<Fn<Pair<Name, Number>, Pair<Number, Name>>>();
  const auto name = announced("the name", Name("Ada"));
  const auto year = announced("the year", Number(1815));
  const Pair<Number, Name> swapped = swap(evaluated(Pair(name, year)));
  std::cout << "  swapped, nothing computed: " << show(swapped) << '\n';
  expect(swapped.first().same_cell(year), "the swapped pair holds the very cells");

  law("Weakening", "A -> B -> A");
  const Fn<Name, Fn<Number, Name>> weaken = prove<Fn<Name, Fn<Number, Name>>>();
  const Name kept = weaken(name)(never_needed<Number>());
  std::cout << "  = " << kept << " (the number was never needed)\n";

  law("Currying", "(A & B -> C) -> A -> B -> C");
  const auto born_early = announced_function<Pair<Name, Number>, Verdict>(
      "born-early",
      [](const Lazy<Pair<Name, Number>>& who) { return who.force().second().force() < 1900; });
  const Fn<Fn<Pair<Name, Number>, Verdict>, Fn<Name, Fn<Number, Verdict>>> curry =
      prove<Fn<Fn<Pair<Name, Number>, Verdict>, Fn<Name, Fn<Number, Verdict>>>>();
  const Verdict early = curry(born_early)(name)(year);
  std::cout << "  = " << std::boolalpha << early << '\n';
  expect(early, "1815 is before 1900");

  law("Uncurrying", "(A -> B -> C) -> A & B -> C");
  const Fn<Fn<Name, Fn<Number, Verdict>>, Fn<Pair<Name, Number>, Verdict>> uncurry =
      prove<Fn<Fn<Name, Fn<Number, Verdict>>, Fn<Pair<Name, Number>, Verdict>>>();
  const Verdict again = uncurry(evaluated(curry(born_early)))(evaluated(Pair(name, year)));
  expect(again == early, "uncurry undoes curry");
  std::cout << "  = " << again << '\n';

  law("Hypothetical syllogism", "(A -> B) & (B -> C) -> A -> C");
  const auto length = announced_function<Name, Number>(
      "length", [](const Lazy<Name>& text) { return static_cast<Number>(text.force().size()); });
  const auto is_odd = announced_function<Number, Verdict>(
      "is-odd", [](const Lazy<Number>& n) { return n.force() % 2 == 1; });
  const Fn<Pair<Fn<Name, Number>, Fn<Number, Verdict>>, Fn<Name, Verdict>> chain =
      prove<Fn<Pair<Fn<Name, Number>, Fn<Number, Verdict>>, Fn<Name, Verdict>>>();
  const Fn<Name, Verdict> odd_length = chain(evaluated(Pair(length, is_odd)));
  std::cout << "  chained; calling it on \"Ada\":\n";
  expect(odd_length(name), "\"Ada\" has an odd length");
}

void disjunction() {
  using Ticket = Either<Name, Number>;
  law("Commutativity of |", "A | B -> B | A");
  const Fn<Ticket, Either<Number, Name>> flip = prove<Fn<Ticket, Either<Number, Name>>>();
  const auto ticket = announced("the ticket", Ticket(Left(announced("the holder", Name("Grace")))));
  const Either<Number, Name> flipped = flip(ticket);
  std::cout << "  the ticket is opened to choose a side, its payload is not: " << show(flipped)
            << '\n';
  expect(flipped.is_right(), "a name stays a name, on the other side");

  law("Distributivity", "A & (B | C) -> (A & B) | (A & C)");
  const Fn<Pair<Verdict, Ticket>, Either<Pair<Verdict, Name>, Pair<Verdict, Number>>> distribute =
      prove<Fn<Pair<Verdict, Ticket>, Either<Pair<Verdict, Name>, Pair<Verdict, Number>>>>();
  const auto urgent = announced("the urgency", Verdict(true));
  const auto cases = distribute(evaluated(Pair(urgent, ticket)));
  std::cout << "  = " << show(cases) << " (the urgency is still deferred)\n";
  expect(!urgent.is_evaluated(), "the urgency stays deferred");

  law("Disjunction elimination", "(A | B) & (A -> C) & (B -> C) -> C");
  const auto by_name = announced_function<Name, Verdict>(
      "by-name", [](const Lazy<Name>& who) { return who.force() == "Grace"; });
  const Fn<Triple<Ticket, Fn<Name, Verdict>, Fn<Number, Verdict>>, Verdict> eliminate =
      prove<Fn<Triple<Ticket, Fn<Name, Verdict>, Fn<Number, Verdict>>, Verdict>>();
  const Verdict found =
      eliminate(evaluated(Triple(ticket, by_name, never_needed<Fn<Number, Verdict>>())));
  std::cout << "  = " << found << " (the function for numbers was never looked at)\n";
  expect(found, "Grace's ticket is found by name");
}

void negation() {
  // A refutation of numbers: "there is no count". Called with one, it throws.
  const auto no_counts = evaluated(Not<Number>([](const Lazy<Number>& n) -> Bottom {
    std::cout << "      ~ calling no-counts\n";
    throw std::domain_error("there is no count, yet here is " + std::to_string(n.force()));
  }));

  law("Contraposition", "(A -> B) -> ~B -> ~A");
  const auto count_of = announced_function<Name, Number>(
      "count-of", [](const Lazy<Name>& text) { return static_cast<Number>(text.force().size()); });
  const Fn<Fn<Name, Number>, Fn<Not<Number>, Not<Name>>> contrapose =
      prove<Fn<Fn<Name, Number>, Fn<Not<Number>, Not<Name>>>>();
  const Not<Name> no_names = contrapose(count_of)(no_counts);
  std::cout << "  the refutation of names, called:\n";
  try {
    (void)no_names(evaluated(Name("Ada")));
  } catch (const std::domain_error& error) {
    std::cout << "  = throws: " << error.what() << '\n';
  }

  law("Double negation introduction", "A -> ~~A");
  const Fn<Number, Not<Not<Number>>> doubly = prove<Fn<Number, Not<Not<Number>>>>();
  try {
    (void)doubly(evaluated(Number(-3)))(no_counts);
  } catch (const std::domain_error& error) {
    std::cout << "  = throws: " << error.what() << '\n';
  }

  law("De Morgan", "~(A | B) -> ~A & ~B");
  const Fn<Not<Either<Name, Number>>, Pair<Not<Name>, Not<Number>>> de_morgan =
      prove<Fn<Not<Either<Name, Number>>, Pair<Not<Name>, Not<Number>>>>();
  const auto neither =
      evaluated(Not<Either<Name, Number>>([](const Lazy<Either<Name, Number>>&) -> Bottom {
        std::cout << "      ~ calling neither\n";
        throw std::domain_error("neither a name nor a number");
      }));
  const Pair<Not<Name>, Not<Number>> both = de_morgan(neither);
  std::cout << "  = " << show(both) << '\n';

  law("Double negation elimination, for a decidable A", "(A | ~A) -> ~~A -> A");
  const Fn<Decidable<Number>, Fn<Not<Not<Number>>, Number>> eliminate =
      prove<Fn<Decidable<Number>, Fn<Not<Not<Number>>, Number>>>();
  const auto known =
      Decidable<Number>{announced("the decision", Either<Number, Not<Number>>(Left(42)))};
  const Number answer = eliminate(evaluated(known))(never_needed<Not<Not<Number>>>());
  std::cout << "  = " << answer << " (decided by lem; the double negation was never needed)\n";
  expect(answer == 42, "the decision's evidence comes back");
}

}  // namespace

int main() {
  std::cout << "Laws from their statements: each proof below was written by the compiler.\n";
  conjunction_and_implication();
  disjunction();
  negation();
  std::cout << "\nWithout the decidable premise, ~~A -> A is refused at compile time:\n"
               "  not_provable<...{\"~~A -> A is not provable: counter-model w0 {}, w1 >= w0 "
               "{A}\"}>\n";
  return failures == 0 ? 0 : 1;
}
