// The Kestrane tour: every theorem of the proof kernel, run on ordinary values.
//
// The evidence here is built from strings, numbers and lambdas that print a line when they run
// ("~ computing ...", "~ calling ..."), so the output shows exactly when the library computes
// what: a theorem returns at once, and each of the caller's computations runs when something first
// needs its value, and only once. Before and after each step the tour prints the evidence it
// watches with show, which forces nothing: `_` is a cell not computed yet.
#include <kestrane/PropositionalLogic.hpp>
#include <kestrane/Paths_Kestrane.hpp>

#include <iostream>
#include <stdexcept>
#include <string>

namespace {

using namespace PropositionalLogic;

// A deferred cell that announces its computation when it runs.
template <class T>
Lazy<T> announced(std::string name, T value) {
  // The closure owns both the name and the value, so the cell stays usable after the caller's
  // arguments are gone. The lambda is not mutable, so returning the value copies it out of the
  // closure. The line is printed inside the computation, which is why it appears at the first
  // force and not at later ones.
  return Lazy<T>::deferred([name = std::move(name), value = std::move(value)] {
    std::cout << "      ~ computing " << name << '\n';
    return value;
  });
}

// A function value that announces each of its calls.
template <class A, class B, class Body>
Fn<A, B> announced_function(std::string name, Body body) {
  // The announcement comes before the body, and the argument is handed on as an unforced cell. A
  // body that forces its argument therefore prints "~ calling" first and the argument's "~
  // computing" after it; a body that ignores it leaves the argument deferred.
  return Fn<A, B>([name = std::move(name), body](const Lazy<A>& argument) -> B {
    std::cout << "      ~ calling " << name << '\n';
    return body(argument);
  });
}

// A deferred cell that must never be needed: forcing it would end the tour with an error.
template <class T>
Lazy<T> never_needed() {
  // The return type must be spelled out: a lambda that only throws would be deduced to return
  // void, not T.
  return Lazy<T>::deferred(
      []() -> T { throw std::logic_error("a cell that was never needed ran"); });
}

void section(const char* title) { std::cout << '\n' << title << '\n'; }
void say(const std::string& line) { std::cout << "  " << line << '\n'; }

// Prints what is about to happen and the watched evidence as it stands, does it (the
// announcements it causes come out indented below), then prints what it yielded and the watched
// evidence again: the cells that the step computed no longer show as `_`.
template <class Watched, class Step>
void step(const std::string& what, const Watched& watched, Step action) {
  // The watched evidence must share cells with what the action forces, or the two show lines would
  // come out the same. An exception leaving the action would skip the result and the "after" line,
  // so an action that expects a failure has to catch it itself.
  std::cout << "  " << what << '\n';
  std::cout << "    before: " << show(watched) << '\n';
  const auto result = action();
  std::cout << "    = " << result << '\n';
  std::cout << "    after:  " << show(watched) << '\n';
}

std::string yes_no(bool answer) { return answer ? "yes" : "no"; }

void boxes() {
  section("Boxes: Proof, derive, example3 and p");
  auto greeting = announced("the greeting", std::string("hello"));
  const Proposition<std::string> box = Proof(greeting);
  say("Proof(greeting) built a box; nothing has been computed yet.");
  // The lambda's deduced return type is a value, not a reference, so the evidence is copied out
  // before step prints it. The other actions rely on the same rule when they force cells reached
  // through temporaries.
  step("derive(box)", box, [&] { return derive(box); });
  step("derive(box) again: the value is stored", box, [&] { return derive(box); });

  const auto words = Proof(Pair(announced("the first word", std::string("left")),
                                announced("the second word", std::string("right"))));
  // Only the first component is forced, so "the second word" is never announced and still shows as
  // `_` afterwards.
  step("example3(words).first(), forced", words, [&] { return example3(words).first().force(); });

  // The box above was built from this same greeting cell, which derive has already computed, so p
  // returns "hello" here with no new announcement.
  step("p(greeting, a cell that is never needed): p does not look at its second argument", greeting,
       [&] { return p(greeting, never_needed<int>()); });
  auto waiting = p(announced("a number", 7));
  say("p(number) alone computed nothing; it waits for a second argument.");
  step("waiting(a cell that is never needed)", waiting,
       [&] { return waiting(never_needed<std::string>()); });
}

void conjunction_and_implication() {
  section("Conjunction and implication: example1, example2, exercise5, exercise1");
  auto name = announced("the name", std::string("Ada"));
  auto year = announced("the year", 1815);
  // example1 takes cells of boxes, not boxes, hence the evaluated(...) around each Proof. Forcing
  // such a cell opens the box but leaves the name and the year inside it deferred.
  const auto both = example1(evaluated(Proof(name)), evaluated(Proof(year)));
  say("example1(name, year) paired the two cells without computing either.");
  step("its second component, forced", both, [&] { return derive(both).second().force(); });

  auto length = evaluated(announced_function<std::string, std::size_t>(
      "length", [](const Lazy<std::string>& text) { return text.force().size(); }));
  // The two results are separate deferred applications over the same name and length cells. The
  // premise is thus computed once for both, while the function is called once for each.
  const auto by_example2 = example2(Proof(Pair(length, name)));
  const auto by_exercise5 = exercise5(Proof(Pair(name, length)));
  say("example2 and exercise5 returned at once; length has not been called.");
  // This prints the call of length, then the computation of the name, and yields 3 for "Ada". The
  // exercise5 step below calls length again but finds the name already computed.
  step("derive(example2's result)", by_example2, [&] { return derive(by_example2); });
  step("derive(example2's result) again: length is not called again", by_example2,
       [&] { return derive(by_example2); });
  step("derive(exercise5's result): its own application, so length runs once more", by_exercise5,
       [&] { return derive(by_exercise5); });

  auto is_even = evaluated(announced_function<std::size_t, bool>(
      "is-even", [](const Lazy<std::size_t>& n) { return n.force() % 2 == 0; }));
  const Fn<std::string, bool> has_even_length = derive(exercise1(Proof(Pair(length, is_even))));
  say("exercise1 chained length and is-even into one function value.");
  // "logic" has 5 characters and 5 % 2 is 1, so the answer is "no". is-even announces itself first
  // because it receives the application of length as a deferred cell and forces it from inside its
  // body.
  step("has_even_length(\"logic\"): is-even runs, and asks length", has_even_length,
       [&] { return yes_no(has_even_length(std::string("logic"))); });
  auto always = evaluated(announced_function<std::size_t, bool>(
      "always-yes", [](const Lazy<std::size_t>&) { return true; }));
  const Fn<std::string, bool> trusting = derive(exercise1(Proof(Pair(length, always))));
  // always-yes never forces its input, so the deferred application of length is dropped unrun. If
  // it did run, length would force the throwing cell and the step would fail.
  step("a chain whose second step ignores its input never runs the first", trusting,
       [&] { return yes_no(trusting(never_needed<std::string>())); });
}

void disjunction() {
  section("Disjunction: exercise6 (also exercise2), exercise4, exercise3");
  using Ticket = Either<int, std::string>;  // an order number, or a customer's name
  auto by_number = evaluated(announced_function<int, std::string>(
      "by-number", [](const Lazy<int>& n) { return "order #" + std::to_string(n.force()); }));
  auto by_name = evaluated(announced_function<std::string, std::string>(
      "by-name", [](const Lazy<std::string>& who) { return "the order of " + who.force(); }));

  // There are two layers of deferral: the outer cell decides the side, the inner one holds 42.
  // Choosing a function needs the outer cell, and by-number itself then forces the inner one,
  // giving "order #42".
  auto order = announced("the ticket", Ticket(Left(announced("the order number", 42))));
  const auto found = exercise6(Proof(Triple(order, by_number, by_name)));
  say("exercise6 returned at once: the ticket has not been looked at.");
  step("derive(found): only the function for its side runs", found, [&] { return derive(found); });
  step("derive(found) again", found, [&] { return derive(found); });
  // This ticket is already evaluated, so its side is known and just the name inside it is still
  // deferred.
  auto customer = evaluated(Ticket(Right(announced("the customer", std::string("Grace")))));
  step("exercise2, the same theorem under its other name, on a name", customer,
       [&] { return derive(exercise2(Proof(Triple(customer, by_number, by_name)))); });

  auto date = announced("the date", std::string("today"));
  // The order cell is the one forced through exercise6 above, so looking at its side again
  // announces nothing.
  const auto dated = exercise4(Proof(Pair(order, date)));
  step("exercise4 on (ticket, date): the side is kept, and the date stays deferred", dated, [&] {
    const auto& cases = derive(dated);
    // The std::string wrapper makes the following + a string concatenation; is_evaluated asks
    // about the date without forcing it.
    return std::string(cases.is_left() ? "Left" : "Right") +
           ", date computed: " + yes_no(date.is_evaluated());
  });

  auto first = announced("the street", std::string("Main St"));
  auto second = announced("the town", std::string("Springfield"));
  // Three levels are deferred separately: the address, the pair inside its Left, and the street
  // and town inside the pair. Passing the cells first and second into the pair keeps them shared,
  // so first.is_evaluated() below reports on the very cell the evidence holds.
  auto address =
      announced("the address", Either<Pair<std::string, std::string>, int>(
                                   Left(announced("the street and town", Pair(first, second)))));
  const auto split = exercise3(Proof(address));
  step("exercise3 on (street and town) or a PO box: the pair is opened, its parts are not", split,
       [&] {
         const auto& parts = derive(split);
         return std::string("street is ") + (parts.first().force().is_left() ? "Left" : "Right") +
                ", computed: " + yes_no(first.is_evaluated());
       });
}

void decidability() {
  section("Decidability: Decidable, lem, exercise11, exercise7");
  // A is int ("we hold a number"), B is std::string.
  using Decision = Either<int, Not<int>>;
  const Decidable<int> have_a_number{
      announced("the decision", Decision(Left(announced("the number", 12))))};
  // is_left needs the side alone, so "the decision" is announced here but "the number" stays
  // deferred until spell asks for it.
  step("lem(have_a_number): the decision is computed now", have_a_number, [&] {
    return std::string(lem(have_a_number).is_left() ? "Left: there is a number" : "Right");
  });
  const Decidable<int> copy = have_a_number;
  step("lem(a copy of it): the same cell, so nothing is computed again", copy,
       [&] { return std::string(lem(copy).is_left() ? "Left" : "Right"); });

  const auto equivalence = derive(exercise7<std::string>(have_a_number));
  const auto forward = equivalence.first().force();
  const auto backward = equivalence.second().force();
  const auto backward_again = derive(exercise7<std::string>(have_a_number)).second().force();
  // Converting the library's exercise11 to a function value of the same type as backward is what
  // lets same_function compare the two.
  const Fn<Either<Not<int>, std::string>, Fn<int, std::string>> library_exercise11 = exercise11;
  say("exercise7 built both directions without deciding anything new; its backward direction");
  say("is exercise11 itself: the same function value in every result: " +
      yes_no(backward.same_function(backward_again) && backward.same_function(library_exercise11)));

  auto spell = evaluated(announced_function<int, std::string>(
      "spell", [](const Lazy<int>& n) { return "number " + std::to_string(n.force()); }));
  const auto material = forward(spell);
  say("forward(spell) is a Right whose payload will call spell: not yet called.");
  // This is the first need of the number: spell is announced, then the number, and the payload
  // becomes "number 12".
  step("its payload, forced", material, [&] { return material.right().force(); });
  // The Right already holds the computed payload, so this returns "number 12" without calling
  // spell or touching the premise.
  step("backward(material) on a premise that is never needed: the result is spell's", material,
       [&] { return backward(evaluated(material))(never_needed<int>()); });

  const Not<int> no_number = announced_function<int, Bottom>(
      "the refutation",
      [](const Lazy<int>&) -> Bottom { throw std::domain_error("there is no number to be had"); });
  // The decision is given as an evaluated Right holding the refutation, so taking its side runs
  // nothing, and the refutation is not called until the exercise11 step.
  const Decidable<int> refuted{evaluated(Decision(Right(evaluated(no_number))))};
  const auto refuted_forward = derive(exercise7<std::string>(refuted)).first().force();
  step("the forward direction for a refuted A: a Left holding the refutation; spell never runs",
       refuted, [&] { return std::string(refuted_forward(spell).is_left() ? "Left" : "Right"); });
  step("exercise11 on that Left with a premise: the refutation runs, and its failure comes out",
       no_number, [&] {
         // The failure is caught inside the action so that it becomes the step's result. The
         // handler names std::domain_error, which derives from std::logic_error; the plain
         // logic_error of a never_needed cell would therefore not be mistaken for the refutation.
         try {
           (void)exercise11(evaluated(Either<Not<int>, std::string>(Left(evaluated(no_number)))),
                            announced("a premise", 3));
           return std::string("returned");
         } catch (const std::domain_error& failure) {
           return std::string("failed: ") + failure.what();
         }
       });
}

void package() {
  section("The package: Paths_Kestrane");
  say("version " + Paths_Kestrane::version.text());
  say("binaries         " + Paths_Kestrane::getBinDir());
  say("libraries        " + Paths_Kestrane::getLibDir());
  say("shared libraries " + Paths_Kestrane::getDynLibDir());
  say("data             " + Paths_Kestrane::getDataDir());
  say("helper programs  " + Paths_Kestrane::getLibexecDir());
  say("configuration    " + Paths_Kestrane::getSysconfDir());
  say("the licence      " + Paths_Kestrane::getDataFileName("LICENSE"));
  say("(each can be moved at run time: Kestrane_bindir, Kestrane_libdir, ... Kestrane_datadir)");
}

}  // namespace

int main() {
  std::cout << "Kestrane: propositional logic as programs, evaluated by need.\n";
  // Each section builds its own cells and shares none with the others, so their order affects just
  // the order of the output. Within a section the order matters, because later steps rely on cells
  // that earlier ones computed.
  boxes();
  conjunction_and_implication();
  disjunction();
  decidability();
  package();
}
