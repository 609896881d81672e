// The text form of a derivation and its C++ form (see proof_output.hpp).
#include <kestrane/prover/proof_output.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <sstream>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestrane::prover {

namespace {

// Formulas as the text form writes them: one whose text is short is written out; a longer one is
// named (#1, #2, ...: no atom can be so named) on a line of its own before its first use, in terms
// of its parts, so that
// the text grows with the distinct formulas and sequents, not with how deep formulas nest (a
// goal held inside every hypothesis of a million sequents would be printed a million times).
class FormulaNames {
 public:
  // The stream is held by reference and receives definitions while refer() runs, so it has to
  // outlive this object, and a caller must ask for its names before it writes the line that uses
  // them.
  explicit FormulaNames(std::ostream& out) : out_(out) {}

  // How a line refers to the formula; writes the definitions it needs first.
  std::string refer(Formula formula) {
    // The length is an estimate taken from a memo, so to_string runs only for formulas known to be
    // small. These formulas get no entry in names_, which part() relies on to tell a name from
    // written-out text.
    if (length(formula) <= longest_written_out) return to_string(formula);
    if (auto known = names_.find(formula); known != names_.end()) return known->second;
    std::string text;
    switch (formula.kind()) {
      case Kind::negation:
        text = "~";
        text += part(formula.left());
        break;
      default:
        // Each part() call may itself write definitions to out_, so the operands are defined
        // before the line below is written. The language leaves the order of the two calls open,
        // so which of two newly named operands gets the lower number may vary.
        text = part(formula.left()) + std::string(symbol(formula.kind())) + part(formula.right());
    }
    // The number is taken after the operands have been named. Choosing it earlier would give this
    // formula the same number as its first newly named operand. With two names already known, an
    // operand may become #3 and this formula #4.
    std::string name = "#";
    name += std::to_string(names_.size() + 1);
    out_ << name << " := " << text << '\n';
    // Recording the name is what keeps the definition from being written again when a later
    // sequent refers to the same formula.
    return names_.emplace(formula, std::move(name)).first->second;
  }

 private:
  // Compared with the estimate from length(), which runs higher than the text itself, so some
  // formulas of fewer than 60 characters are named as well.
  static constexpr std::size_t longest_written_out = 60;

  // The spaces belong to the symbol, so refer() joins operands without adding its own. Negation is
  // a prefix and is handled in refer() before this is asked.
  static std::string_view symbol(Kind kind) {
    switch (kind) {
      case Kind::conjunction:
        return " & ";
      case Kind::disjunction:
        return " | ";
      case Kind::implication:
        return " -> ";
      default:
        return " <-> ";
    }
  }

  // An operand in a definition: bare if it is a name or has no parts, parenthesised otherwise.
  std::string part(Formula formula) {
    // refer() has to come before the lookup in names_, because it is the call that adds the name.
    // A long operand comes back as "#3" and stays bare, while a short A & B comes back written out
    // and becomes "(A & B)".
    std::string text = refer(formula);
    const bool bare = names_.contains(formula) || formula.arity() == 0;
    if (bare) return text;
    text.insert(text.begin(), '(');
    text += ')';
    return text;
  }

  // An upper bound of the formula's printed length, from its parts' (computed without recursion:
  // formulas nest thousands deep).
  std::size_t length(Formula root) {
    // A depth-first walk with its own stack: a formula stays on it until the lengths of its
    // operands are known, then is measured and popped. For A & B with one-letter atoms, each atom
    // counts 1 + 5 = 6 and the whole (6 + 3) + (6 + 3) + 5 = 23, against 5 characters printed.
    std::vector<Formula> pending{root};
    while (!pending.empty()) {
      // Copied rather than referenced, since the push_back below can reallocate the vector.
      const Formula formula = pending.back();
      // The same formula can be on the stack more than once. A & A pushes A twice, and the second
      // copy is dropped here after the first has been measured.
      if (lengths_.contains(formula)) {
        pending.pop_back();
        continue;
      }
      std::size_t total = 0;
      bool ready = true;
      // A formula with one operand keeps it on the left, so right() is asked for only when the
      // arity is two.
      for (int operand = 0; operand < formula.arity(); ++operand) {
        const Formula part = operand == 0 ? formula.left() : formula.right();
        if (auto known = lengths_.find(part); known != lengths_.end()) {
          total += known->second + 3;
        } else {
          pending.push_back(part);
          ready = false;
        }
      }
      // The operands just pushed are measured first. This formula is then met again at the top of
      // the stack and its total is computed afresh from zero.
      if (!ready) continue;
      // An atom has no operands to add up, so its name gives the length.
      if (formula.kind() == Kind::atom) total = formula.atom_name().size();
      lengths_.emplace(formula, total + 5);
      pending.pop_back();
    }
    return lengths_.at(root);
  }

  std::ostream& out_;
  // Holds just the formulas that were too long to write out. Its size doubles as the counter for
  // the next name, so entries must not be removed.
  std::unordered_map<Formula, std::string> names_;
  // Kept for the whole output, so a formula shared by many sequents is measured once.
  std::unordered_map<Formula, std::size_t> lengths_;
};

}  // namespace

// Writes one numbered line per step, in the order of the proof, with the definitions a line needs
// placed directly before it. Nothing but the names and lengths is kept between steps, so the text
// itself is not gathered in memory.
void write_proof_text(std::ostream& out, const Proof& proof) {
  out << "% Derivation in G4ip with lemmas: " << proof.size()
      << " distinct sequents, premises first\n";
  // One object serves the whole proof. A fresh one per step would start again at #1 and define
  // names that are already in use.
  FormulaNames names(out);
  for (std::size_t index = 0; index < proof.steps().size(); ++index) {
    const Step& step = proof.steps()[index];
    // Built apart, since naming a formula writes its definition to `out` first.
    std::ostringstream line;
    line << '[' << index + 1 << "] ";
    const std::vector<Formula>& hypotheses = step.conclusion.hypotheses;
    for (std::size_t i = 0; i < hypotheses.size(); ++i) {
      line << (i > 0 ? ", " : "") << names.refer(hypotheses[i]);
    }
    // Without hypotheses the line starts directly with the turnstile, as in "[1] |- A -> A", so
    // the leading space is dropped.
    line << (hypotheses.empty() ? "|- " : " |- ") << names.refer(step.conclusion.goal);
    line << "   " << rule_name(step.rule);
    // The null test comes first because some steps carry no principal formula, and refer() needs a
    // real one. For the three rules listed, the principal is left out even if it is set.
    if (!step.principal.is_null() && step.rule != Rule::axiom && step.rule != Rule::falsity_left &&
        step.rule != Rule::hypothesis) {
      line << " on " << names.refer(step.principal);
    }
    // The rule decides how many entries of step.premises count, and entries beyond that number are
    // not read.
    const std::size_t count = premise_count(step.rule);
    if (count > 0) line << " from";
    for (std::size_t premise = 0; premise < count; ++premise) {
      // Premises are stored as indices from zero, while the labels count from one: premise 0 is
      // printed as [1], matching the label written at the start of that step's line.
      line << " [" << step.premises[premise] + 1 << ']';
    }
    out << line.str() << '\n';
  }
}

// Holds the complete text in memory. For a very large derivation, write_proof_text on a file
// stream avoids that.
std::string proof_text(const Proof& proof) {
  std::ostringstream out;
  write_proof_text(out, proof);
  return out.str();
}

namespace {

// What the generated program defines itself, and the C++ keywords: no atom may take these names.
bool reserved(const std::string& name) {
  // Built once, on the first call. The entries after the keywords are names used in the emitted
  // text, locals included: with an atom called lemma, the line "const Lazy<lemma> lemma =
  // later<lemma>(" would find the variable where it needs the type. A name newly introduced in the
  // emitted text that could hide an atom's type belongs here too.
  static const std::set<std::string, std::less<>> names = {"alignas",
                                                           "alignof",
                                                           "and",
                                                           "and_eq",
                                                           "asm",
                                                           "auto",
                                                           "bitand",
                                                           "bitor",
                                                           "bool",
                                                           "break",
                                                           "case",
                                                           "catch",
                                                           "char",
                                                           "char8_t",
                                                           "char16_t",
                                                           "char32_t",
                                                           "class",
                                                           "compl",
                                                           "concept",
                                                           "const",
                                                           "consteval",
                                                           "constexpr",
                                                           "constinit",
                                                           "const_cast",
                                                           "continue",
                                                           "co_await",
                                                           "co_return",
                                                           "co_yield",
                                                           "decltype",
                                                           "default",
                                                           "delete",
                                                           "do",
                                                           "double",
                                                           "dynamic_cast",
                                                           "else",
                                                           "enum",
                                                           "explicit",
                                                           "export",
                                                           "extern",
                                                           "false",
                                                           "float",
                                                           "for",
                                                           "friend",
                                                           "goto",
                                                           "if",
                                                           "inline",
                                                           "int",
                                                           "long",
                                                           "mutable",
                                                           "namespace",
                                                           "new",
                                                           "noexcept",
                                                           "not",
                                                           "not_eq",
                                                           "nullptr",
                                                           "operator",
                                                           "or",
                                                           "or_eq",
                                                           "private",
                                                           "protected",
                                                           "public",
                                                           "register",
                                                           "reinterpret_cast",
                                                           "requires",
                                                           "return",
                                                           "short",
                                                           "signed",
                                                           "sizeof",
                                                           "static",
                                                           "static_assert",
                                                           "static_cast",
                                                           "struct",
                                                           "switch",
                                                           "template",
                                                           "this",
                                                           "thread_local",
                                                           "throw",
                                                           "true",
                                                           "try",
                                                           "typedef",
                                                           "typeid",
                                                           "typename",
                                                           "union",
                                                           "unsigned",
                                                           "using",
                                                           "virtual",
                                                           "void",
                                                           "volatile",
                                                           "wchar_t",
                                                           "while",
                                                           "xor",
                                                           "xor_eq",
                                                           "main",
                                                           "std",
                                                           "cases",
                                                           "PropositionalLogic",
                                                           "Fn",
                                                           "Not",
                                                           "Pair",
                                                           "Triple",
                                                           "Either",
                                                           "Left",
                                                           "Right",
                                                           "Lazy",
                                                           "Bottom",
                                                           "Proof",
                                                           "Proposition",
                                                           "derive",
                                                           "absurd",
                                                           "exercise5",
                                                           "p",
                                                           "evaluated",
                                                           "deferred",
                                                           "Statement",
                                                           "Refuted",
                                                           "Sample",
                                                           "Check",
                                                           "later",
                                                           "modus_ponens",
                                                           "curried",
                                                           "first_case",
                                                           "second_case",
                                                           "weakened",
                                                           "sample_cell",
                                                           "run",
                                                           "make",
                                                           "side",
                                                           "refutations",
                                                           "proof",
                                                           "lemma"};
  return names.contains(name);
}

// A formula or sequent in a comment of the program: the types say it all, the comment only
// helps a reader find their way, so a long one is cut.
std::string shortened(std::string text) {
  constexpr std::size_t longest = 160;
  // Counted in bytes: a text of 160 is kept as it is, and one of 200 becomes 160 bytes plus the
  // four of " ...", 164 in total.
  if (text.size() > longest) text.replace(longest, std::string::npos, " ...");
  return text;
}

// Keeps atoms off the names the emitter makes up itself. An atom called h0 would be taken for the
// first parameter by mark_used(), and one called T7 could collide with a type alias. The patterns
// h12 and step_3 match, while h, h1a and step_ do not.
bool generated_pattern(const std::string& name) {
  // h<digits>, T<digits>, step_<digits>: the names of parameters, types and steps.
  const auto digits_from = [&](std::size_t start) {
    // The size test is needed because all_of is true for an empty range, so a bare "h" would
    // otherwise count as a match.
    return name.size() > start &&
           std::all_of(name.begin() + static_cast<std::ptrdiff_t>(start), name.end(),
                       [](unsigned char c) { return std::isdigit(c); });
  };
  return (name[0] == 'h' && digits_from(1)) || (name[0] == 'T' && digits_from(1)) ||
         (name.rfind("step_", 0) == 0 && digits_from(5));
}

// Turns a proof into C++ in which formulas are types and each step is a function that calls the
// functions of its premises. Naming atoms and spelling types happens as a side effect of writing
// the steps, so derivation() has to finish before anything that lists atoms or aliases is put
// together. The C++ compiler then does the checking, since a step_<n> body of the wrong type does
// not compile.
class Emitter {
 public:
  // The three arguments are kept as references, so they have to live as long as the emitter. The
  // functions at the end of the namespace use it as a temporary within a single expression.
  Emitter(const Proof& proof, const Sequent& problem, const std::string& title)
      : proof_(proof), problem_(problem), title_(title) {}

  std::string program() {
    // This has to run before the header is written: the loop over atom_names_ below would find the
    // map empty otherwise.
    const std::string definitions = derivation();
    std::ostringstream out;
    out << "// " << title_ << ": a proof written by kestrane-prove, as a Kestrane program.\n//\n";
    out << "// Statement: " << to_string(problem_) << "\n";
    out << "// The type Statement states it; the compiler checks that `proof` has that type.\n";
    out << "#include <kestrane/PropositionalLogic.hpp>\n\n#include <iostream>\n"
           "#include <type_traits>\n\nnamespace {\n\nusing namespace PropositionalLogic;\n\n";
    out << "// The atoms, each a complete empty type of its own.\n";
    // The structs come before the definitions because aliases and signatures name them. They have
    // to be complete, since the sample code creates values with T{}. The map is ordered by formula
    // id, which fixes the order of the output.
    for (const auto& [id, name] : atom_names_) out << "struct " << name << " {};\n";
    if (atom_names_.empty()) out << "// (none)\n";
    out << "\n" << definitions << kSamples << "}  // namespace\n\n" << kMain;
    return out.str();
  }

  // The same derivation for inclusion in another source, without sample code and main. The text
  // contains no include lines and no atom structs, so the includer has to provide the library
  // header and declare the atoms under the names listed, which can differ from the names in the
  // problem.
  std::string definitions() {
    const std::string definitions = derivation();
    std::ostringstream out;
    out << "// " << title_ << ": a proof written by kestrane-prove, as definitions.\n//\n";
    out << "// Statement: " << to_string(problem_) << "\n";
    out << "// Atoms, declared by the includer:";
    for (const auto& [id, name] : atom_names_) out << ' ' << name;
    if (atom_names_.empty()) out << " (none)";
    out << "\n\nusing namespace PropositionalLogic;\n\n" << definitions;
    return out.str();
  }

 private:
  // Statement, the rules, one function per step and theorem(); names the atoms on the way.
  std::string derivation() {
    std::ostringstream steps;
    // The steps are rendered into their own stream first, because type() adds to aliases_ along
    // the way and the aliases must stand above the functions that use them.
    for (std::size_t index = 0; index < proof_.steps().size(); ++index) step(steps, index);
    const Step& root = proof_.root();
    // Computed before aliases_ is written out below. It asks for the types of the root's goal and
    // hypotheses, the same ones curried_root() needs later, so that later call finds them in
    // types_ and cannot add an alias after the alias block has been written.
    const std::string statement = statement_type(root);
    std::ostringstream out;
    out << aliases_.str() << (aliases_.str().empty() ? "" : "\n")
        << "using Statement = " << statement << ";\n\n";
    // The building blocks go before the steps, whose bodies call them by name.
    out << kRules << "\n// The derivation: one function per distinct sequent, premises first.\n\n";
    out << steps.str();
    out << "// The theorem: the hypotheses, curried, then the goal.\n";
    out << "Statement theorem() {\n  return " << curried_root(root, 0) << ";\n}\n\n";
    return out.str();
  }

  // The C++ type of a formula of the calculus; long ones get an alias, written to aliases_.
  std::string type(Formula formula) {
    // One spelling per formula, reused on later requests. The recursion below spells the parts
    // first, so a `using` line refers only to aliases written above it.
    if (auto known = types_.find(formula); known != types_.end()) return known->second;
    std::string spelled;
    switch (formula.kind()) {
      case Kind::atom:
        spelled = atom(formula);
        break;
      case Kind::bottom:
        spelled = "Bottom";
        break;
      case Kind::conjunction:
        spelled = "Pair<" + type(formula.left()) + ", " + type(formula.right()) + ">";
        break;
      case Kind::disjunction:
        spelled = "Either<" + type(formula.left()) + ", " + type(formula.right()) + ">";
        break;
      case Kind::implication:
        // A → ⊥ is spelled Not<A>, and other implications Fn<A, B>. The generated calls still pass
        // such a negation to the templates in kRules through their Fn<A, B> parameters, with B as
        // Bottom.
        spelled = formula.right().kind() == Kind::bottom
                      ? "Not<" + type(formula.left()) + ">"
                      : "Fn<" + type(formula.left()) + ", " + type(formula.right()) + ">";
        break;
      default:
        // Negation and equivalence as formula kinds of their own end here, so a proof must express
        // them through implication, conjunction and ⊥ before it is emitted.
        throw std::invalid_argument("proof_cpp: a formula outside the calculus");
    }
    // Aliasing at every level keeps the spelling from growing with the nesting. The parts come
    // back with at most 48 characters, so the longest compound is "Either<" + 48 + ", " + 48 +
    // ">", 106 characters, before it is replaced by something like T212.
    if (spelled.size() > 48) {
      const std::string alias = "T" + std::to_string(formula.id());
      aliases_ << "using " << alias << " = " << spelled << ";  // " << shortened(to_string(formula))
               << "\n";
      spelled = alias;
    }
    types_.emplace(formula, spelled);
    return spelled;
  }

  // Picks the struct name for an atom and remembers it by formula id. A name that works in C++ is
  // kept. Otherwise the id and a cleaned form are combined: an atom p with id 7 becomes atom7_p,
  // because p is a name the library already uses.
  std::string atom(Formula formula) {
    if (auto known = atom_names_.find(formula.id()); known != atom_names_.end()) {
      return known->second;
    }
    std::string name(formula.atom_name());
    // A leading underscore or digit fails the isalpha test, and a double underscore is refused
    // because C++ reserves such identifiers. The casts to unsigned char are required, since the
    // character functions are undefined for negative values.
    const bool identifier =
        !name.empty() && std::isalpha(static_cast<unsigned char>(name[0])) &&
        std::all_of(name.begin(), name.end(),
                    [](unsigned char c) { return std::isalnum(c) || c == '_'; }) &&
        name.find("__") == std::string::npos;
    // The identifier test stands first, so the others see a name that is not empty.
    if (!identifier || reserved(name) || generated_pattern(name) || taken_.contains(name)) {
      std::string plain;
      for (unsigned char c : name) plain += std::isalnum(c) ? static_cast<char>(c) : '_';
      name = "atom" + std::to_string(formula.id()) + "_" + plain;
    }
    taken_.insert(name);
    atom_names_.emplace(formula.id(), name);
    return name;
  }

  // Wraps from the last hypothesis inwards out, which leaves the first one outermost: hypotheses
  // A, B and goal C give Fn<A, Fn<B, C>>. With no hypotheses the result is the type of the goal.
  std::string statement_type(const Step& root) {
    std::string result = type(root.conclusion.goal);
    for (auto hypothesis = root.conclusion.hypotheses.rbegin();
         hypothesis != root.conclusion.hypotheses.rend(); ++hypothesis) {
      result = "Fn<" + type(*hypothesis) + ", " + result + ">";
    }
    return result;
  }

  // The root's hypotheses as curried lambdas around the root step's call.
  std::string curried_root(const Step& root, std::size_t next) {
    // `next` counts the lambdas already opened, and the recursion opens one per hypothesis until
    // none is left.
    const auto& hypotheses = root.conclusion.hypotheses;
    const std::string indent(2 * next + 2, ' ');
    if (next == hypotheses.size()) {
      // The root is called by the number of the last step, so this depends on the proof ending
      // with its root. The arguments are the lambda parameters h0, h1 and so on, in hypothesis
      // order.
      std::string call = "step_" + std::to_string(proof_.size()) + "(";
      for (std::size_t i = 0; i < hypotheses.size(); ++i) {
        call += (i ? ", h" : "h") + std::to_string(i);
      }
      return call + ")";
    }
    std::string rest_type = type(root.conclusion.goal);
    // Builds the type that remains once this parameter is taken. The comparison uses i before the
    // decrement, so the unsigned index does not wrap: with three hypotheses and next = 0 the body
    // sees 2, then 1, giving Fn<B, Fn<C, G>> for hypotheses A, B, C and goal G.
    for (std::size_t i = hypotheses.size(); i-- > next + 1;) {
      rest_type = "Fn<" + type(hypotheses[i]) + ", " + rest_type + ">";
    }
    const std::string parameter = type(hypotheses[next]);
    // The outermost lambda has nothing to capture. The inner ones copy the earlier parameters,
    // because those are references and the returned closure can be called after the outer call has
    // ended.
    const std::string captures = next == 0 ? "" : "=";
    return "Fn<" + parameter + ", " + rest_type + ">([" + captures + "](const Lazy<" + parameter +
           ">& h" + std::to_string(next) + ") -> " + rest_type + " {\n" + indent + "  return " +
           curried_root(root, next + 1) + ";\n" + indent + "})";
  }

  // The call of a premise: its hypotheses, each an expression of the conclusion's scope.
  std::string call(std::size_t premise, std::map<std::uint32_t, std::string> scope) {
    const Step& target = proof_.steps()[premise];
    std::string result = "step_" + std::to_string(premise + 1) + "(";
    for (std::size_t i = 0; i < target.conclusion.hypotheses.size(); ++i) {
      const Formula hypothesis = target.conclusion.hypotheses[i];
      // Arguments are matched by formula id in the order of the premise's own hypotheses, so a
      // different order or extra entries in the scope do no harm. A hypothesis the scope lacks
      // means the rule's case in step() and the proof disagree, and it throws rather than emit a
      // call with a missing argument.
      auto found = scope.find(hypothesis.id());
      if (found == scope.end())
        throw std::logic_error("proof_cpp: a premise's hypothesis is unbound");
      mark_used(found->second);
      result += (i ? ", " : "") + found->second;
    }
    return result + ")";
  }

  void mark_used(const std::string& expression) {
    // Parameters are named h<position>; whichever appear in an expression are used.
    for (std::size_t at = 0; (at = expression.find('h', at)) != std::string::npos; ++at) {
      // An h in the middle of a word, as in "weakened" or "second_case_h1", is not a parameter.
      if (at > 0 && (std::isalnum(static_cast<unsigned char>(expression[at - 1])) ||
                     expression[at - 1] == '_')) {
        continue;
      }
      std::size_t end = at + 1;
      while (end < expression.size() && std::isdigit(static_cast<unsigned char>(expression[end]))) {
        ++end;
      }
      // Digits must follow, so a word that merely starts with h adds nothing. From
      // "modus_ponens(h1, h12)" the positions 1 and 12 are collected.
      if (end > at + 1) used_.insert(std::stoul(expression.substr(at + 1, end - at - 1)));
    }
  }

  // Writes one function: first the body, by rule, then the signature, which depends on what the
  // body mentions. The function returns the goal's plain type and takes its hypotheses as Lazy
  // cells. Since premises precede their conclusion in the proof, the functions called in the body
  // have already been defined above.
  void step(std::ostream& out, std::size_t index) {
    const Step& step = proof_.steps()[index];
    const auto& hypotheses = step.conclusion.hypotheses;
    const Formula goal = step.conclusion.goal;
    used_.clear();
    // Maps a formula id to a C++ expression for a Lazy cell holding its evidence. The cases below
    // describe a rule by editing a copy of this map and handing it to call(). Because emplace
    // keeps an existing entry, a formula that is already available retains its earlier expression,
    // also when a hypothesis is repeated.
    std::map<std::uint32_t, std::string> scope;
    for (std::size_t i = 0; i < hypotheses.size(); ++i) {
      scope.emplace(hypotheses[i].id(), "h" + std::to_string(i));
    }
    // Throws std::out_of_range if the formula is not in the conclusion's hypotheses, as it must be
    // for a principal formula or an axiom's goal.
    const auto bound = [&](Formula formula) {
      const std::string& name = scope.at(formula.id());
      mark_used(name);
      return name;
    };
    // The scope of a left rule's premise: the conclusion's, the principal gone, new ones added.
    const auto without_principal = [&] {
      auto rest = scope;
      rest.erase(step.principal.id());
      return rest;
    };
    const auto premise = [&](std::size_t which) { return step.premises[which]; };
    std::string body;
    switch (step.rule) {
      case Rule::axiom:
      case Rule::hypothesis:
        // The goal is itself one of the hypotheses, and forcing its cell turns Lazy<T> into the T
        // the function returns.
        body = "  return " + bound(goal) + ".force();\n";
        break;
      case Rule::weakening:
        // The unchanged scope suffices: call() passes the hypotheses the premise asks for and
        // leaves the others out.
        body = "  return " + call(premise(0), scope) + ";\n";
        break;
      case Rule::cut: {
        // The lemma is built once, when first forced, and shared by every use in the premise.
        const Formula lemma = step.principal;
        auto extended = scope;
        // If the lemma is already a hypothesis, the insertion fails and the first premise is not
        // called at all, since the existing evidence serves. Otherwise the first premise gets the
        // scope without the lemma, so the lemma cannot be used in its own proof. The copy capture
        // is needed because the cell may be forced after this function has returned.
        if (extended.emplace(lemma.id(), "lemma").second) {
          body = "  const Lazy<" + type(lemma) + "> lemma = later<" + type(lemma) +
                 ">([=] { return " + call(premise(0), scope) + "; });\n  return " +
                 call(premise(1), extended) + ";\n";
        } else {
          body = "  return " + call(premise(1), extended) + ";\n";
        }
        break;
      }
      case Rule::falsity_left:
        // Evidence for ⊥ yields the goal whatever it is, so no premise is called.
        body = "  return absurd(" + bound(step.principal) + ".force());\n";
        break;
      case Rule::conjunction_right:
        // Both halves are deferred, so neither premise is called until its component is forced.
        body = "  return " + type(goal) + "(later<" + type(goal.left()) + ">([=] { return " +
               call(premise(0), scope) + "; }),\n      later<" + type(goal.right()) +
               ">([=] { return " + call(premise(1), scope) + "; }));\n";
        break;
      case Rule::disjunction_right_first:
      case Rule::disjunction_right_second: {
        const bool first = step.rule == Rule::disjunction_right_first;
        const Formula side = first ? goal.left() : goal.right();
        // The emitted text names just the chosen side. The conversion to the full Either type
        // comes from the function's return type.
        body = std::string("  return ") + (first ? "Left" : "Right") + "(later<" + type(side) +
               ">([=] { return " + call(premise(0), scope) + "; }));\n";
        break;
      }
      case Rule::implication_right: {
        // The new hypothesis takes the next free parameter name, unless Γ holds it already.
        std::string argument = "h" + std::to_string(hypotheses.size());
        auto inner = scope;
        // With two hypotheses the parameter is h2, one past the last position in the signature. If
        // the insertion fails, the parameter stays unnamed and the premise uses the older binding.
        if (!inner.emplace(goal.left().id(), argument).second) argument.clear();
        body = "  return " + type(goal) + "([=](const Lazy<" + type(goal.left()) + ">&" +
               (argument.empty() ? "" : " " + argument) + ") -> " + type(goal.right()) +
               " {\n    return " + call(premise(0), inner) + ";\n  });\n";
        break;
      }
      case Rule::conjunction_left: {
        const std::string pair = bound(step.principal);
        auto rest = without_principal();
        // With the pair in h1, the parts become "h1.force().first()" and "h1.force().second()".
        // Passing one of them to the premise forces the pair but leaves the component itself a
        // Lazy cell.
        rest.emplace(step.principal.left().id(), pair + ".force().first()");
        rest.emplace(step.principal.right().id(), pair + ".force().second()");
        body = "  return " + call(premise(0), rest) + ";\n";
        break;
      }
      case Rule::disjunction_left: {
        const std::string either = bound(step.principal);
        auto left = without_principal();
        // Copied before either side is bound, so neither branch can mention the other side's
        // evidence. The emitted code forces the disjunction once and then calls the one premise
        // that fits.
        auto right = left;
        left.emplace(step.principal.left().id(), "cases.left()");
        right.emplace(step.principal.right().id(), "cases.right()");
        body = "  const auto& cases = " + either + ".force();\n  if (cases.is_left()) return " +
               call(premise(0), left) + ";\n  return " + call(premise(1), right) + ";\n";
        break;
      }
      case Rule::atom_implication_left:
      case Rule::modus_ponens: {
        const std::string function = bound(step.principal);
        auto rest = without_principal();
        // From A in h0 and A → B in h1, B becomes "modus_ponens(h0, h1)". The antecedent has to be
        // among the conclusion's hypotheses, or bound() throws.
        rest.emplace(step.principal.right().id(),
                     "modus_ponens(" + bound(step.principal.left()) + ", " + function + ")");
        body = "  return " + call(premise(0), rest) + ";\n";
        break;
      }
      case Rule::conjunction_implication_left: {
        const std::string function = bound(step.principal);
        auto rest = without_principal();
        const Formula a = step.principal.left();
        const Formula b = step.principal.right();
        // The formula C → (D → B) is not a part of (C ∧ D) → B, so its id cannot be read off the
        // principal. It is found by its shape among the premise's hypotheses.
        bind_added(premise(0), rest, "curried(" + function + ")", [&](Formula f) {
          return f.kind() == Kind::implication && f.left() == a.left() &&
                 f.right().kind() == Kind::implication && f.right().left() == a.right() &&
                 f.right().right() == b;
        });
        body = "  return " + call(premise(0), rest) + ";\n";
        break;
      }
      case Rule::disjunction_implication_left: {
        const std::string function = bound(step.principal);
        auto rest = without_principal();
        const Formula a = step.principal.left();
        const Formula b = step.principal.right();
        // One pass finds both added implications, C → B and D → B from (C ∨ D) → B. If C and D are
        // the same formula, both tests match and the second emplace changes nothing, so first_case
        // is used.
        for (Formula added : proof_.steps()[premise(0)].conclusion.hypotheses) {
          if (rest.contains(added.id()) || added.kind() != Kind::implication) continue;
          if (added.right() != b) continue;
          if (added.left() == a.left()) rest.emplace(added.id(), "first_case(" + function + ")");
          if (added.left() == a.right()) rest.emplace(added.id(), "second_case(" + function + ")");
        }
        body = "  return " + call(premise(0), rest) + ";\n";
        break;
      }
      case Rule::implication_implication_left: {
        const std::string function = bound(step.principal);
        auto rest = without_principal();
        // Copied before B is bound, because the expression for B contains the call of the first
        // premise and would otherwise refer to itself.
        auto first = rest;
        const Formula a = step.principal.left();
        const Formula b = step.principal.right();
        bind_added(premise(0), first, "weakened(" + function + ")", [&](Formula f) {
          return f.kind() == Kind::implication && f.left() == a.right() && f.right() == b;
        });
        // The principal is (C → D) → B. The first premise proves C → D with the help of D → B, and
        // its call is wrapped in a deferred cell. Applying the principal to that cell gives B for
        // the second premise.
        rest.emplace(step.principal.right().id(), "modus_ponens(later<" + type(a) +
                                                      ">([=] { return " + call(premise(0), first) +
                                                      "; }), " + function + ")");
        body = "  return " + call(premise(1), rest) + ";\n";
        break;
      }
    }
    // The parameters the body names are the ones it uses (an atom never looks like h<n>).
    used_.clear();
    // Looking up a hypothesis marks it even if the premise then has no use for it, as with a
    // conjunction whose parts go unused. Scanning the finished body counts just what was written.
    mark_used(body);
    out << "// " << rule_name(step.rule) << ": " << shortened(to_string(step.conclusion)) << "\n";
    out << type(goal) << " step_" << index + 1 << "(";
    for (std::size_t i = 0; i < hypotheses.size(); ++i) {
      out << (i ? ", " : "") << "const Lazy<" << type(hypotheses[i]) << ">&";
      // An unused parameter keeps its type and position, so callers are unaffected, but loses its
      // name, which avoids unused-parameter warnings.
      if (used_.contains(i)) out << " h" << i;
    }
    out << ") {\n" << body << "}\n\n";
  }

  // Binds the premise's hypothesis of the shape the rule adds to `expression`, unless the scope
  // holds that formula already.
  template <class Shape>
  void bind_added(std::size_t premise, std::map<std::uint32_t, std::string>& scope,
                  const std::string& expression, Shape shape) {
    // If the scope already has the formula, or nothing matches, the scope stays as it was and a
    // real gap shows up when call() looks for the hypothesis.
    for (Formula hypothesis : proof_.steps()[premise].conclusion.hypotheses) {
      if (shape(hypothesis) && !scope.contains(hypothesis.id())) {
        scope.emplace(hypothesis.id(), expression);
      }
    }
  }

  // Emitted word for word, and called by name from step(), so a renaming has to be made in both
  // places and in reserved(). These functions return Lazy cells, which lets a call to one stand
  // wherever a hypothesis is expected. Their closures capture by copy, since they outlive the
  // reference parameters.
  static constexpr std::string_view kRules =
      R"(// The rules' building blocks, written once with the kernel.

// A deferred cell computed by `computation` when first forced.
template <class T, class Computation>
Lazy<T> later(Computation computation) {
  return Lazy<T>::deferred(std::move(computation));
}

// Modus ponens, by the library's exercise5: A ∧ (A → B) ⊢ B, deferred until B is needed.
template <class A, class B>
Lazy<B> modus_ponens(const Lazy<A>& premise, const Lazy<Fn<A, B>>& implication) {
  return exercise5(Proof(Pair<A, Fn<A, B>>(premise, implication))).content();
}

// (C ∧ D) → B ⊢ C → (D → B).
template <class C, class D, class B>
Lazy<Fn<C, Fn<D, B>>> curried(const Lazy<Fn<Pair<C, D>, B>>& f) {
  return Lazy<Fn<C, Fn<D, B>>>::evaluated(Fn<C, Fn<D, B>>([f](const Lazy<C>& c) {
    return Fn<D, B>([f, c](const Lazy<D>& d) -> B {
      return f.force()(Lazy<Pair<C, D>>::evaluated(Pair<C, D>(c, d)));
    });
  }));
}

// (C ∨ D) → B ⊢ C → B, and ⊢ D → B.
template <class C, class D, class B>
Lazy<Fn<C, B>> first_case(const Lazy<Fn<Either<C, D>, B>>& f) {
  return Lazy<Fn<C, B>>::evaluated(Fn<C, B>([f](const Lazy<C>& c) -> B {
    return f.force()(Lazy<Either<C, D>>::evaluated(Either<C, D>(Left<C>(c))));
  }));
}
template <class C, class D, class B>
Lazy<Fn<D, B>> second_case(const Lazy<Fn<Either<C, D>, B>>& f) {
  return Lazy<Fn<D, B>>::evaluated(Fn<D, B>([f](const Lazy<D>& d) -> B {
    return f.force()(Lazy<Either<C, D>>::evaluated(Either<C, D>(Right<D>(d))));
  }));
}

// (C → D) → B ⊢ D → B: D gives C → D as the constant function, the library's p.
template <class C, class D, class B>
Lazy<Fn<D, B>> weakened(const Lazy<Fn<Fn<C, D>, B>>& f) {
  return Lazy<Fn<D, B>>::evaluated(Fn<D, B>([f](const Lazy<D>& d) -> B {
    return f.force()(Lazy<Fn<C, D>>::evaluated(Fn<C, D>(p(d))));
  }));
}
)";

  // Used by program() alone. Sample builds an argument from a type and Check walks through a
  // result, both by specialisation on the shape of the type. For A ∨ B, side 0 gives Left and side
  // 1 gives Right. A function into Bottom is just called, as there would be no value to look into
  // afterwards.
  static constexpr std::string_view kSamples =
      R"(// Sample evidence to run the theorem on: atoms are their empty structs, a disjunction takes
// `side`, a function returns a sample of its result, and a refutation throws Refuted.
struct Refuted {};

template <class T>
struct Sample {
  static T make(int) { return T{}; }
};
template <class T>
Lazy<T> sample_cell(int side) {
  return Lazy<T>::deferred([side]() -> T { return Sample<T>::make(side); });
}
template <>
struct Sample<Bottom> {
  [[noreturn]] static Bottom make(int) { throw Refuted{}; }
};
template <class A, class B>
struct Sample<Pair<A, B>> {
  static Pair<A, B> make(int side) { return Pair<A, B>(sample_cell<A>(side), sample_cell<B>(side)); }
};
template <class A, class B>
struct Sample<Either<A, B>> {
  static Either<A, B> make(int side) {
    if (side == 0) return Left<A>(sample_cell<A>(side));
    return Right<B>(sample_cell<B>(side));
  }
};
template <class A, class B>
struct Sample<Fn<A, B>> {
  static Fn<A, B> make(int side) {
    return Fn<A, B>([side](const Lazy<A>&) -> B { return Sample<B>::make(side); });
  }
};

// Forces evidence all the way down, calling every function on a sample argument.
template <class T>
struct Check {
  static void run(const T&, int) {}
};
template <class A, class B>
struct Check<Pair<A, B>> {
  static void run(const Pair<A, B>& pair, int side) {
    Check<A>::run(pair.first().force(), side);
    Check<B>::run(pair.second().force(), side);
  }
};
template <class A, class B>
struct Check<Either<A, B>> {
  static void run(const Either<A, B>& cases, int side) {
    if (cases.is_left()) {
      Check<A>::run(cases.left().force(), side);
    } else {
      Check<B>::run(cases.right().force(), side);
    }
  }
};
template <class A, class B>
struct Check<Fn<A, B>> {
  static void run(const Fn<A, B>& function, int side) {
    if constexpr (std::is_same_v<B, Bottom>) {
      function(sample_cell<A>(side));
    } else {
      Check<B>::run(function(sample_cell<A>(side)), side);
    }
  }
};

)";

  // The initialisation of `proof` is where the type is checked at compile time. The two runs try
  // the left and then the right side of sample disjunctions. A Refuted exception is an ordinary
  // outcome, reached when a sample negation is called, so it is counted and the program still
  // returns 0.
  static constexpr std::string_view kMain = R"(int main() {
  const Statement proof = theorem();
  int refutations = 0;
  for (int side = 0; side < 2; ++side) {
    try {
      Check<Statement>::run(proof, side);
    } catch (const Refuted&) {
      ++refutations;
    }
  }
  std::cout << "checked: the proof ran on sample evidence (" << refutations
            << " of 2 runs ended in a sample refutation)\n";
  return 0;
}
)";

  const Proof& proof_;
  const Sequent& problem_;
  const std::string& title_;
  // Holds the spelling or the alias, whichever type() returned.
  std::unordered_map<Formula, std::string> types_;
  // Keyed by formula id and ordered, so the atoms are listed in the same order in both output
  // forms.
  std::map<std::uint32_t, std::string> atom_names_;
  // The names already given to atoms, checked before a further atom keeps its own.
  std::set<std::string> taken_;
  // Collects the `using` lines while types are spelled, and is copied to the output once, in
  // derivation().
  std::ostringstream aliases_;
  // Hypothesis positions for the step being written, cleared by step() for each function.
  std::set<std::size_t> used_;
};

}  // namespace

std::string proof_cpp(const Proof& proof, const Sequent& problem, const std::string& title) {
  // An empty proof has no root step to state or call, so it is refused before an emitter is made.
  if (proof.steps().empty()) throw std::invalid_argument("proof_cpp: the proof has no steps");
  return Emitter(proof, problem, title).program();
}

std::string proof_cpp_definitions(const Proof& proof, const Sequent& problem,
                                  const std::string& title) {
  // The same condition as in proof_cpp, with a message that names this function.
  if (proof.steps().empty()) {
    throw std::invalid_argument("proof_cpp_definitions: the proof has no steps");
  }
  return Emitter(proof, problem, title).definitions();
}

}  // namespace kestrane::prover
