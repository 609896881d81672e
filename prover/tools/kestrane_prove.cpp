// kestrane-prove: decides a problem of intuitionistic propositional logic and says so as
// automated provers do, with SZS status lines; see usage below.
#include <kestrane/prover/decide.hpp>
#include <kestrane/prover/model_check.hpp>
#include <kestrane/prover/parse.hpp>
#include <kestrane/prover/proof_checker.hpp>
#include <kestrane/prover/proof_output.hpp>
#include <kestrane/prover/proof_search.hpp>

#include <pthread.h>

#include <charconv>
#include <exception>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace kestrane::prover;

// Takes one problem from the command line to a single SZS status line and a matching exit code.
// main reads the options, then run loads and parses the text into a Sequent, has Prover decide it
// on a thread with a large stack, and branches on the verdict. A theorem whose proof is asked for
// goes on to print_proof, which runs a second search under the same deadline. A proof or
// counter-model is checked before the status is printed, so a failed check can still turn the
// answer into GaveUp. One FormulaStore, made in run, serves the parser, the prover and the proof
// search.
constexpr std::string_view usage = R"(Usage: kestrane-prove [OPTION]... FILE
       kestrane-prove [OPTION]... -e FORMULA
Decide whether a problem of intuitionistic propositional logic holds, and print the
answer as an SZS status line:

  % SZS status Theorem for NAME

FILE holds a problem in TPTP's fof syntax (the axioms entail the conjecture?);
with FILE '-', the problem is read from standard input. NAME is FILE's name
without its directory and its ".p", "stdin", or "expression" for -e.

Options:
  -e, --expression FORMULA  decide FORMULA, written in the plain syntax:
                            ~ & | -> <-> (loosest last), $true, _|_, atoms
                            like p or q1; -> | & group to the right
      --plain               FILE holds one formula in the plain syntax
      --model               with a CounterSatisfiable answer, print the Kripke
                            counter-model between SZS output lines
      --proof               with a Theorem answer, print its proof, a derivation in
                            the sequent calculus G4ip with lemmas (cut and
                            weakening), between SZS output lines; formulas
                            longer than a line are named once (#1 := ...)
      --cpp                 with a Theorem answer, print its proof as a C++ program
                            on Kestrane, whose type the compiler checks (for
                            proofs of at most 20000 distinct sequents)
      --time-limit SECONDS  stop after SECONDS (a decimal number) with Timeout
      --statistics          print what the search did, as a comment line:
                            % statistics: sat-calls N learned-clauses N worlds-tried N
  -h, --help                print this help and exit
      --version             print the version and exit

Statuses and exit codes:
  0  Theorem             the conjecture follows from the axioms
     Unsatisfiable       (no conjecture) the axioms are contradictory
  1  CounterSatisfiable  the conjecture does not follow (a Kripke model shows it)
     Satisfiable         (no conjecture) the axioms are consistent
  2                      wrong command line (a message on standard error)
  3  SyntaxError         the input breaks the grammar (line, column, what was expected)
     InputError          the input is well formed but not supported: quantifiers,
                         equality, include directives (never followed: no file
                         named inside the input is opened), negated_conjecture
  4  Timeout             the time limit passed first
  5  MemoryOut           memory ran out
  6  Error               FILE could not be read
     GaveUp              the evidence failed its own check (a fault to report),
                         or a proof asked for is larger than the search allows
                         (or, with --cpp, than a program can hold)

Every counter-model and every proof printed is checked first: the model against
Kripke semantics, the proof by a checker of the calculus's rules.
)";

// Several statuses share a code: 0 is also Unsatisfiable, 1 also Satisfiable, and 6 covers both
// Error and GaveUp. A caller that must tell these apart has to read the status line.
constexpr int exit_theorem = 0, exit_counter = 1, exit_usage = 2, exit_input = 3, exit_timeout = 4,
              exit_memory = 5, exit_error = 6;

// Exits the process, so the code after a call to it may take the checked condition as settled.
[[noreturn]] void usage_error(const std::string& message) {
  std::cerr << "kestrane-prove: " << message << "\nTry 'kestrane-prove --help'.\n";
  std::exit(exit_usage);
}

// The flush from std::endl lets a reader on a pipe see the status before any long proof or model
// that follows.
void print_status(std::string_view status, const std::string& name) {
  std::cout << "% SZS status " << status << " for " << name << std::endl;
}

// Needs an entry in successors and in true_atoms for each world. With two worlds, 0 leading to 1
// and p true only at 1, it prints "world 0: successors 1; true: none" and then "world 1:
// successors none; true: p".
void print_model(const KripkeModel& model, const std::string& name) {
  std::cout << "% SZS output start Model for " << name << "\n"
            << "% A Kripke model: world 0 is the root; the order is the reflexive-transitive\n"
            << "% closure of the successors; an atom not listed is false at that world.\n";
  for (std::size_t w = 0; w < model.worlds(); ++w) {
    std::cout << "world " << w << ": successors";
    if (model.successors[w].empty()) std::cout << " none";
    for (std::uint32_t v : model.successors[w]) std::cout << ' ' << v;
    std::cout << "; true:";
    if (model.true_atoms[w].empty()) std::cout << " none";
    for (Formula a : model.true_atoms[w]) std::cout << ' ' << a.atom_name();
    std::cout << "\n";
  }
  std::cout << "% SZS output end Model for " << name << std::endl;
}

struct Options {
  std::string file;
  std::string expression;
  // Kept apart from the text so that an empty formula, as in --expression=, still counts as given.
  bool has_expression = false;
  bool plain = false;
  bool model = false;
  bool proof = false;
  bool cpp = false;
  bool statistics = false;
  // 0 means no limit; read_options accepts only positive values, so the two cannot be confused.
  double time_limit = 0;
};

// Goes through the arguments from left to right and exits at the first wrong one, or at --help or
// --version, whichever comes first. A repeated -e or --time-limit replaces the earlier value,
// while a second FILE is an error.
Options read_options(int argc, char** argv) {
  Options o;
  bool have_file = false;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Moves i onto the value so that the loop does not read it again as an option. The next
    // argument is taken whatever it looks like: in "-e --plain", the formula is "--plain".
    auto value = [&](const std::string& option) -> std::string {
      if (i + 1 >= args.size()) usage_error("option '" + option + "' needs a value");
      return args[++i];
    };
    if (a == "-h" || a == "--help") {
      std::cout << usage;
      std::exit(0);
    } else if (a == "--version") {
      std::cout << "kestrane-prove (Kestrane) " << KESTRANE_PROVER_VERSION << "\n";
      std::exit(0);
    } else if (a == "-e" || a == "--expression") {
      o.expression = value(a);
      o.has_expression = true;
    } else if (a.starts_with("--expression=")) {
      // 13 is the length of "--expression=", and also of "--time-limit=" below.
      o.expression = a.substr(13);
      o.has_expression = true;
    } else if (a == "--plain") {
      o.plain = true;
    } else if (a == "--model") {
      o.model = true;
    } else if (a == "--statistics") {
      o.statistics = true;
    } else if (a == "--proof") {
      o.proof = true;
    } else if (a == "--cpp") {
      o.cpp = true;
    } else if (a == "--time-limit" || a.starts_with("--time-limit=")) {
      std::string text = a == "--time-limit" ? value(a) : a.substr(13);
      double seconds = 0;
      auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
      // The whole text must be a number: for "5s" the conversion stops at the s, so end falls
      // short and the value is refused. Writing !(seconds > 0) rather than seconds <= 0 also
      // refuses NaN, for which both comparisons are false.
      if (error != std::errc() || end != text.data() + text.size() || !(seconds > 0) ||
          !std::isfinite(seconds))
        usage_error("--time-limit wants a positive number of seconds, not '" + text + "'");
      o.time_limit = seconds;
    } else if (a == "-" || !a.starts_with("-")) {
      if (have_file) usage_error("one FILE at most");
      o.file = a;
      have_file = true;
    } else if (a == "--") {
      // After "--" the next argument is the FILE even if it starts with a dash, and it must be the
      // last. A bare "--" at the end sets nothing and leaves the verdict to the check after the
      // loop.
      if (i + 1 < args.size()) {
        if (have_file || i + 2 < args.size()) usage_error("one FILE at most");
        o.file = args[++i];
        have_file = true;
      }
    } else {
      usage_error("unknown option '" + a + "'");
    }
  }
  // Equal flags mean that both sources were given or neither was; exactly one is required.
  if (o.has_expression == have_file) usage_error("give one FILE, '-', or -e FORMULA");
  return o;
}

// "dir/swap.p" gives "swap". Without a slash, find_last_of returns npos, and adding 1 wraps to 0,
// so the whole name is kept. A file called just ".p" would leave nothing, hence the fallback
// "problem".
std::string problem_name(const std::string& file) {
  if (file == "-") return "stdin";
  std::string name = file.substr(file.find_last_of('/') + 1);
  if (name.ends_with(".p")) name.resize(name.size() - 2);
  return name.empty() ? "problem" : name;
}

// The searches recurse once per implication they open; a problem nested tens of thousands deep
// needs more than a default stack, so they run on a thread of their own with a large one
// (reserved address space, used only as deep as the search goes), or here if none can be made.
template <class Work>
auto on_large_stack(Work work) -> decltype(work()) {
  using Result = decltype(work());
  // Lives in this frame and refers to work in it, which holds only because the thread is joined
  // before the function returns. The optional spares Result from needing a default constructor.
  struct Job {
    Work& work;
    std::optional<Result> result;
    std::exception_ptr error;
  } job{work, std::nullopt, nullptr};
  auto body = [](void* argument) -> void* {
    Job& j = *static_cast<Job*>(argument);
    try {
      j.result.emplace(j.work());
    } catch (...) {
      // An exception that left the thread's function would terminate the program. Carried over in
      // job and rethrown by the caller's thread, SearchStopped still reaches print_proof and
      // std::bad_alloc still reaches main.
      j.error = std::current_exception();
    }
    return nullptr;
  };
  pthread_attr_t attributes;
  pthread_t thread;
  // The stack is 2^29 bytes, 512 MiB. The chain stops at the first call that fails, so started is
  // true only if the thread exists and must be joined.
  bool started = pthread_attr_init(&attributes) == 0 &&
                 pthread_attr_setstacksize(&attributes, std::size_t{1} << 29) == 0 &&
                 pthread_create(&thread, &attributes, body, &job) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) return work();
  // job may be read only after the join, since the thread writes to it until then.
  pthread_join(thread, nullptr);
  if (job.error) std::rethrow_exception(job.error);
  // With no error the result is set, since body fills one or the other.
  return std::move(*job.result);
}

// The most distinct sequents that --cpp writes as a program: one function each.
constexpr std::size_t largest_program = 20'000;

// Finds, checks and prints the proof of a theorem, as --proof and --cpp ask; returns the exit
// code, having printed the status line.
int print_proof(const Options& o, FormulaStore& store, const Sequent& sequent, const Limits& limits,
                const std::string& name) {
  // The deadline is a point in time, not a duration, so the decision has already used part of it:
  // with a limit of 10 seconds and 7 spent deciding, 3 are left for the proof.
  SearchLimits search;
  search.stop = limits.stop;
  search.deadline = limits.deadline;
  std::optional<Proof> proof;
  try {
    proof.emplace(on_large_stack([&] { return find_proof(store, sequent, search); }));
  } catch (const SearchStopped&) {
    // The sequent is already known to be a theorem, but no status has been printed yet, so running
    // out of time here is reported as Timeout.
    print_status("Timeout", name);
    return exit_timeout;
  } catch (const ProofTooLarge& e) {
    std::cout << "% " << e.what() << "\n";
    print_status("GaveUp", name);
    return exit_error;
  }
  // Checked against the sequent that was asked about, and before the Theorem status goes out, so
  // that a rejected proof yields GaveUp alone.
  if (const ProofVerdict verdict = check_proof(*proof, sequent); !verdict.accepted) {
    std::cout << "% the proof failed its check at step " << verdict.step << ": " << verdict.reason
              << "\n";
    print_status("GaveUp", name);
    return exit_error;
  }
  // A proof of 20000 sequents passes and one of 20001 gives up. With --proof and --cpp together,
  // giving up here leaves out the proof text too.
  if (o.cpp && proof->size() > largest_program) {
    std::cout << "% the proof has " << proof->size() << " distinct sequents; programs are written "
              << "for at most " << largest_program << ", which a compiler can still take\n";
    print_status("GaveUp", name);
    return exit_error;
  }
  print_status("Theorem", name);
  if (o.proof) {
    std::cout << "% SZS output start Proof for " << name << "\n";
    write_proof_text(std::cout, *proof);
    std::cout << "% SZS output end Proof for " << name << std::endl;
  }
  if (o.cpp) {
    std::cout << "% SZS output start Program for " << name << "\n"
              << proof_cpp(*proof, sequent, name) << "% SZS output end Program for " << name
              << std::endl;
  }
  return exit_theorem;
}

int run(const Options& o) {
  std::string name = o.has_expression ? "expression" : problem_name(o.file);
  std::string text;
  if (o.has_expression) {
    text = o.expression;
  } else if (o.file == "-") {
    // Stream buffer iterators keep blanks and newlines, which formatted reading would skip, so
    // line and column in a syntax error match the input.
    text.assign(std::istreambuf_iterator<char>(std::cin), {});
  } else {
    std::ifstream in(o.file, std::ios::binary);
    std::stringstream buffer;
    if (in) buffer << in.rdbuf();
    // An empty file sets the fail bit on buffer, not on in, so it passes this test and reaches the
    // parser as empty text.
    if (!in || in.bad()) {
      std::cerr << "kestrane-prove: cannot read '" << o.file << "'\n";
      print_status("Error", name);
      return exit_error;
    }
    text = buffer.str();
  }

  FormulaStore store;
  Sequent sequent;
  bool has_conjecture = true;
  try {
    // A plain formula is the goal itself, so has_conjecture stays true and the answer is never
    // Satisfiable or Unsatisfiable.
    if (o.has_expression || o.plain) {
      sequent.goal = parse_plain(store, text);
    } else {
      Problem problem = parse_tptp(store, text, name);
      has_conjecture = problem.conjecture.has_value();
      sequent = problem.sequent(store);
    }
  } catch (const ParseError& e) {
    std::cout << "% " << e.what() << "\n";
    print_status("SyntaxError", name);
    return exit_input;
  } catch (const UnsupportedInput& e) {
    std::cout << "% " << e.what() << "\n";
    print_status("InputError", name);
    return exit_input;
  }

  Limits limits;
  // The clock starts here, so reading and parsing do not count towards the limit.
  if (o.time_limit > 0)
    limits.deadline = std::chrono::steady_clock::now() +
                      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                          std::chrono::duration<double>(o.time_limit));
  Prover prover(store);
  Decision decision = on_large_stack([&] { return prover.decide(sequent, limits, o.model); });
  // Comes before the switch so that a timed-out decision reports its statistics as well.
  if (o.statistics)
    std::cout << "% statistics: sat-calls " << decision.statistics.sat_calls << " learned-clauses "
              << decision.statistics.learned_clauses << " worlds-tried "
              << decision.statistics.worlds_tried << "\n";
  switch (decision.verdict) {
    case Verdict::stopped:
      print_status("Timeout", name);
      return exit_timeout;
    case Verdict::theorem:
      // print_proof prints its own status, so nothing may be printed before it. Without a
      // conjecture, --proof and --cpp have no effect.
      if (has_conjecture && (o.proof || o.cpp)) return print_proof(o, store, sequent, limits, name);
      print_status(has_conjecture ? "Theorem" : "Unsatisfiable", name);
      return exit_theorem;
    case Verdict::counter_satisfiable:
      // The only verdict that goes on past the switch; the others have returned.
      break;
  }
  if (o.model) {
    // decision.model is dereferenced only under o.model, the same flag that was passed to decide.
    ModelCheck check = check_counter_model(*decision.model, sequent);
    if (!check.ok) {
      std::cout << "% the counter-model failed its check: " << check.reason << "\n";
      print_status("GaveUp", name);
      return exit_error;
    }
  }
  print_status(has_conjecture ? "CounterSatisfiable" : "Satisfiable", name);
  if (o.model) print_model(*decision.model, name);
  return exit_counter;
}

}  // namespace

int main(int argc, char** argv) {
  // Stays outside the try because the handler needs options to name the problem.
  Options options = read_options(argc, argv);
  try {
    return run(options);
  } catch (const std::bad_alloc&) {
    // By now run's locals, the store among them, have been destroyed, which frees memory for
    // printing this line.
    print_status("MemoryOut", options.has_expression ? "expression" : problem_name(options.file));
    return exit_memory;
  }
}
