// Both parsers: one lexer with a mode for each syntax, and one formula reader for both grammars.
#include <kestrane/prover/parse.hpp>

#include <cctype>
#include <utility>

namespace kestrane::prover {

// The message is put together in the base class initialiser, which runs before the members, so the
// text of expected and found is already copied when the two strings are moved away.
ParseError::ParseError(int line, int column, std::string expected, std::string found)
    : std::runtime_error("line " + std::to_string(line) + ", column " + std::to_string(column) +
                         ": expected " + expected + ", found " + found),
      line_(line),
      column_(column),
      expected_(std::move(expected)),
      found_(std::move(found)) {}

// Carries one phrase instead of an expected and found pair, because the input was recognised and
// is refused for what it asks.
UnsupportedInput::UnsupportedInput(int line, int column, const std::string& what)
    : std::runtime_error("line " + std::to_string(line) + ", column " + std::to_string(column) +
                         ": " + what),
      line_(line),
      column_(column) {}

// Without a conjecture the goal is falsity, so the sequent then asks whether the axioms contradict
// each other.
Sequent Problem::sequent(FormulaStore& store) const {
  return Sequent{axioms, conjecture ? *conjecture : store.bottom()};
}

namespace {

enum class Token {
  end,
  open,
  close,
  comma,
  dot,
  negation,
  conjunction,
  disjunction,
  implication,  // -> (plain) or => (TPTP)
  reverse_implication,
  equivalence,
  exclusive_or,
  not_and,
  not_or,
  top,
  bottom,
  word,         // an atom (plain), a lower-case word (TPTP)
  quoted,       // 'text' (TPTP)
  dollar_word,  // $name other than $true, $false (TPTP)
  variable,     // an upper-case word (TPTP)
  number,       // (TPTP)
  other,        // any other character
};

// The text is a view into the parsed input, so a lexeme is usable only while that input lives.
// Line and column are those of its first character; a quoted name keeps its quotes here.
struct Lexeme {
  Token token = Token::end;
  std::string_view text;
  int line = 1;
  int column = 1;
};

// The cast matters: std::isalnum is undefined for a negative char, which a byte above 0x7f can be.
bool is_word_character(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// Holds one token of lookahead. The constructor already reads the first token, so a lexical error
// at the very start of the text is thrown while the lexer is being built.
class Lexer {
 public:
  Lexer(std::string_view text, bool tptp) : text_(text), tptp_(tptp) { advance(); }

  // The reference is to the lookahead itself, which the next take() overwrites; a caller that
  // needs the lexeme afterwards must copy it.
  const Lexeme& peek() const { return current_; }
  Lexeme take() {
    Lexeme taken = current_;
    advance();
    return taken;
  }

  [[noreturn]] void fail(const std::string& expected) const {
    throw ParseError(current_.line, current_.column, expected, describe(current_));
  }
  // Takes the position from a lexeme handed in, since the lookahead has often moved past the
  // offending token by the time it is refused.
  [[noreturn]] void unsupported(const Lexeme& at, const std::string& what) const {
    throw UnsupportedInput(at.line, at.column, what);
  }
  Lexeme expect(Token token, const std::string& expected) {
    if (current_.token != token) fail(expected);
    return take();
  }

  // Keeps error messages short and printable: at most 40 bytes of the token are shown, and control
  // characters, such as a line break in a stray token, become question marks.
  static std::string describe(const Lexeme& l) {
    if (l.token == Token::end) return "end of input";
    std::string shown(l.text.substr(0, 40));
    for (char& c : shown)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return "'" + shown + "'";
  }

 private:
  // Past the end this yields '\0', so lookahead such as at(5) needs no bounds check. A NUL byte in
  // the input looks the same, which is why loops that must tell the two apart also compare
  // position_ with the size.
  char at(std::size_t offset) const {
    return position_ + offset < text_.size() ? text_[position_ + offset] : '\0';
  }
  bool starts(std::string_view s) const { return text_.substr(position_).starts_with(s); }
  void step(std::size_t count) {
    for (std::size_t i = 0; i < count && position_ < text_.size(); ++i) {
      if (text_[position_] == '\n') {
        ++line_;
        column_ = 1;
      } else {
        ++column_;
      }
      ++position_;
    }
  }

  // Loops because blanks and comments can follow each other in any order. A '%' comment runs to
  // the end of its line in both syntaxes; the block form is read in TPTP mode alone.
  void skip_blanks() {
    for (;;) {
      char c = at(0);
      if (position_ >= text_.size()) return;
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
        step(1);
      } else if (c == '%') {
        while (position_ < text_.size() && at(0) != '\n') step(1);
      } else if (tptp_ && starts("/*")) {
        // The opening position is kept because by the time a missing end is noticed the current
        // position is the end of the text.
        int line = line_, column = column_;
        step(2);
        while (position_ < text_.size() && !starts("*/")) step(1);
        if (position_ >= text_.size())
          throw ParseError(line, column, "'*/' to close the comment opened here", "end of input");
        step(2);
      } else {
        return;
      }
    }
  }

  // The start is recorded after the blanks, and the token's text is whatever lex() then steps
  // over. Every branch of lex() must therefore step over exactly the characters of its token.
  void advance() {
    skip_blanks();
    current_.line = line_;
    current_.column = column_;
    std::size_t start = position_;
    current_.token = lex();
    current_.text = text_.substr(start, position_ - start);
  }

  Token symbol(std::size_t length, Token token) {
    step(length);
    return token;
  }

  // The start length covers characters the caller has already checked. Callers reading a variable
  // or a number ignore the returned token and use this for its stepping alone.
  Token word_from(std::size_t start_length, bool primes) {
    step(start_length);
    while (is_word_character(at(0)) || (primes && at(0) == '\'')) step(1);
    return Token::word;
  }

  // Symbols that begin alike are tested longest first, or by a test that rules the longer one out;
  // moving a line can change how the input is split.
  Token lex() {
    if (position_ >= text_.size()) return Token::end;
    char c = at(0);
    if (c == '(') return symbol(1, Token::open);
    if (c == ')') return symbol(1, Token::close);
    if (c == '&') return symbol(1, Token::conjunction);
    if (c == '|') return symbol(1, Token::disjunction);
    if (tptp_) {
      if (c == ',') return symbol(1, Token::comma);
      if (c == '.') return symbol(1, Token::dot);
      // Must come before the single '~', or "a ~& b" would give a negation followed by a
      // conjunction.
      if (starts("~&")) return symbol(2, Token::not_and);
      if (starts("~|")) return symbol(2, Token::not_or);
      if (c == '~') return symbol(1, Token::negation);
      if (starts("=>")) return symbol(2, Token::implication);
      // Must come before "<=", or "a <=> b" would be read as a reverse implication followed by a
      // stray '>'.
      if (starts("<=>")) return symbol(3, Token::equivalence);
      if (starts("<~>")) return symbol(3, Token::exclusive_or);
      if (starts("<=")) return symbol(2, Token::reverse_implication);
      // The character after the word is checked so that "$trueish" is not cut into "$true" and
      // "ish"; it falls through to the general dollar word below.
      if (starts("$true") && !is_word_character(at(5))) return symbol(5, Token::top);
      if (starts("$false") && !is_word_character(at(6))) return symbol(6, Token::bottom);
      if (c == '$') {
        step(1);
        while (is_word_character(at(0))) step(1);
        return Token::dollar_word;
      }
      if (c == '\'') {
        int line = line_, column = column_;
        step(1);
        // A backslash takes the following character with it, so an escaped quote does not close
        // the name. If the backslash is the last character, the second step does nothing.
        while (position_ < text_.size() && at(0) != '\'' && at(0) != '\n') {
          if (at(0) == '\\') step(1);
          step(1);
        }
        // At the end of the text at(0) is '\0', so this one test catches both ways of missing the
        // closing quote, and the size check picks the wording.
        if (at(0) != '\'')
          throw ParseError(line, column, "a closing ' for the quoted name opened here",
                           position_ >= text_.size() ? "end of input" : "end of line");
        step(1);
        return Token::quoted;
      }
      if (std::islower(static_cast<unsigned char>(c))) return word_from(1, false);
      if (std::isupper(static_cast<unsigned char>(c))) {
        word_from(1, false);
        return Token::variable;
      }
      // Letters and underscores are taken as well, so "12ab" is one number token and not a number
      // followed by a word.
      if (std::isdigit(static_cast<unsigned char>(c))) {
        word_from(1, false);
        return Token::number;
      }
      // An unknown character still uses up one position and becomes a token, leaving it to the
      // parser to report it with what was expected there.
      return symbol(1, Token::other);
    }
    if (c == '~') return symbol(1, Token::negation);
    if (starts("<->")) return symbol(3, Token::equivalence);
    if (starts("->")) return symbol(2, Token::implication);
    // Has to be tested before the words, since an underscore can start a word: otherwise falsity
    // would be read as the atom "_", a disjunction and another "_".
    if (starts("_|_")) return symbol(3, Token::bottom);
    if (starts("$true") && !is_word_character(at(5))) return symbol(5, Token::top);
    if (starts("$false") && !is_word_character(at(6))) return symbol(6, Token::bottom);
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') return word_from(1, true);
    return symbol(1, Token::other);
  }

  std::string_view text_;
  bool tptp_;
  std::size_t position_ = 0;
  int line_ = 1;
  int column_ = 1;
  Lexeme current_;
};

// Both grammars are read by one loop over an explicit stack of parenthesised groups, so that
// nesting costs heap, not stack. A group collects its operands (each with its negations already
// applied) and the binary connectives between them; closing it builds its formula by the
// grammar's precedence and grouping, and hands it to the group around it as one operand.
enum class Syntax { plain, tptp };

// When a group is built it holds one more operand than connectives, and connective i stands
// between operands i and i + 1.
struct Group {
  int negations_before = 0;  // the `~`s written before its opening parenthesis
  std::vector<Formula> operands;
  std::vector<Token> connectives;
};

// Shares the caller's lexer and leaves it at the first token after the formula, so the caller can
// go on reading there, as the statement reader does.
class FormulaParser {
 public:
  FormulaParser(FormulaStore& store, Lexer& lexer, Syntax syntax)
      : store_(store), lexer_(lexer), syntax_(syntax) {}

  // Reads one formula; stops before the first token that cannot continue it.
  Formula formula() {
    // The first group stands for the whole formula and has no parenthesis of its own; it is not
    // popped, since closing requires a second group on the stack.
    std::vector<Group> groups(1);
    int negations = 0;
    for (;;) {
      // An operand, after any number of negations.
      while (lexer_.peek().token == Token::negation) {
        lexer_.take();
        ++negations;
      }
      if (lexer_.peek().token == Token::open) {
        lexer_.take();
        // The negations read so far apply to the whole group, so they travel with it and the count
        // restarts inside. In "~(a & b)" the group stores 1, and a gets none.
        groups.push_back(Group{negations, {}, {}});
        negations = 0;
        continue;
      }
      // If no operand starts here, as in "()" or "a &", atomic() throws, so a group cannot be
      // closed while an operand is due.
      groups.back().operands.push_back(negate(atomic(), negations));
      negations = 0;
      // Connectives, or closing parentheses, until an operand is due again.
      for (;;) {
        const Lexeme& next = lexer_.peek();
        if (is_connective(next.token)) {
          add_connective(groups.back(), lexer_.take());
          break;
        }
        // With just the outer group left, a closing parenthesis is not ours: in TPTP it ends the
        // fof statement, and in plain text the caller reports it.
        if (next.token == Token::close && groups.size() > 1) {
          lexer_.take();
          Group closed = std::move(groups.back());
          groups.pop_back();
          // The closed group becomes one operand of the group around it. The inner loop goes on
          // because another closing parenthesis or a connective may follow directly.
          groups.back().operands.push_back(negate(build(closed), closed.negations_before));
          continue;
        }
        if (groups.size() > 1)
          lexer_.fail(syntax_ == Syntax::tptp ? "')' or a connective" : "')' or an operator");
        return build(groups.back());
      }
    }
  }

 private:
  bool is_connective(Token t) const {
    switch (t) {
      case Token::conjunction:
      case Token::disjunction:
      case Token::implication:
      case Token::equivalence:
        return true;
      case Token::reverse_implication:
      case Token::exclusive_or:
      case Token::not_and:
      case Token::not_or:
        return syntax_ == Syntax::tptp;
      default:
        return false;
    }
  }

  static bool associative(Token t) { return t == Token::conjunction || t == Token::disjunction; }

  // Refuses, at the connective itself, a mix that the grammar does not read without
  // parentheses.
  void add_connective(Group& group, const Lexeme& connective) {
    // Comparing with the first connective is enough, as the earlier ones passed the same test. So
    // "a & b & c" is read, while "a => b => c" is refused at its second arrow.
    if (!group.connectives.empty()) {
      Token first = group.connectives.front();
      if (syntax_ == Syntax::tptp && !(first == connective.token && associative(first)))
        throw ParseError(connective.line, connective.column,
                         "parentheses: TPTP chains only '&' with '&' and '|' with '|'",
                         Lexer::describe(connective));
      // The whole group is searched, not just its last connective, so "a <-> b -> c <-> d" is
      // refused as well. Parenthesised parts have groups of their own and do not count.
      if (syntax_ == Syntax::plain && connective.token == Token::equivalence)
        for (Token t : group.connectives)
          if (t == Token::equivalence)
            throw ParseError(connective.line, connective.column,
                             "parentheses around a '<->' before another '<->'",
                             Lexer::describe(connective));
    }
    group.connectives.push_back(connective.token);
  }

  // Each negation is kept as written: "~~a" gives two nested negations, since dropping a pair is
  // not valid intuitionistically.
  Formula negate(Formula f, int negations) {
    for (int i = 0; i < negations; ++i) f = store_.negation(f);
    return f;
  }

  Formula build(const Group& group) {
    if (syntax_ == Syntax::tptp) return build_tptp(group);
    return build_plain(group.operands, group.connectives, 0, group.operands.size());
  }

  Formula build_tptp(const Group& group) {
    if (group.connectives.empty()) return group.operands.front();
    Token op = group.connectives.front();
    // A connective is present, so there are at least two operands. Outside the two chaining cases
    // there are exactly two, because add_connective refused anything longer.
    const Formula a = group.operands[0], b = group.operands[1];
    switch (op) {
      case Token::conjunction:
      case Token::disjunction: {
        // Associative: nested to the left, as the grammar reads them.
        Formula result = a;
        for (std::size_t i = 1; i < group.operands.size(); ++i)
          result = store_.make(op == Token::conjunction ? Kind::conjunction : Kind::disjunction,
                               result, group.operands[i]);
        return result;
      }
      case Token::implication:
        return store_.implication(a, b);
      case Token::reverse_implication:
        return store_.implication(b, a);
      case Token::equivalence:
        return store_.equivalence(a, b);
      // The connectives without a kind of their own are expressed as negations: "a <~> b" becomes
      // the negation of "a <=> b".
      case Token::exclusive_or:
        return store_.negation(store_.equivalence(a, b));
      case Token::not_and:
        return store_.negation(store_.conjunction(a, b));
      // The one connective left here is "~|"; a new TPTP connective needs its own case above, or
      // it would be built as this one.
      default:
        return store_.negation(store_.disjunction(a, b));
    }
  }

  // operands[first, last) with the connectives between them: split at the loosest connective
  // present (recursion as deep as the four levels of precedence), grouping to the right.
  Formula build_plain(const std::vector<Formula>& operands, const std::vector<Token>& connectives,
                      std::size_t first, std::size_t last) {
    // For "a & b | c -> d" the implication cuts before d, the range a, b, c is then cut at the
    // disjunction, and a, b at the conjunction, giving ((a & b) | c) -> d.
    if (last - first == 1) return operands[first];
    for (Token level :
         {Token::equivalence, Token::implication, Token::disjunction, Token::conjunction}) {
      std::vector<std::size_t> cuts;  // operand index after each connective of this level
      for (std::size_t i = first; i + 1 < last; ++i)
        if (connectives[i] == level) cuts.push_back(i + 1);
      if (cuts.empty()) continue;
      // Starts from the last piece and wraps leftwards, which groups to the right. For "a -> b ->
      // c" the cuts are 1 and 2: result is c, then b -> c, then a -> (b -> c).
      Formula result = build_plain(operands, connectives, cuts.back(), last);
      for (std::size_t k = cuts.size(); k-- > 0;) {
        std::size_t begin = k == 0 ? first : cuts[k - 1];
        Formula left = build_plain(operands, connectives, begin, cuts[k]);
        switch (level) {
          case Token::equivalence:
            result = store_.equivalence(left, result);
            break;
          case Token::implication:
            result = store_.implication(left, result);
            break;
          case Token::disjunction:
            result = store_.disjunction(left, result);
            break;
          default:
            result = store_.conjunction(left, result);
        }
      }
      return result;
    }
    return operands[first];
  }

  Formula atomic() {
    // A copy, not a reference: the checks below look at the token after the name and still report
    // the name's own position.
    const Lexeme l = lexer_.peek();
    switch (l.token) {
      case Token::top:
        lexer_.take();
        return store_.top();
      case Token::bottom:
        lexer_.take();
        return store_.bottom();
      case Token::word:
      case Token::quoted: {
        lexer_.take();
        if (syntax_ == Syntax::tptp) {
          if (lexer_.peek().token == Token::open)
            lexer_.unsupported(l, "predicates with arguments: only propositional atoms");
          // The lexer has no token for "!=", so a '!' after a name is taken as its beginning.
          if (lexer_.peek().token == Token::other &&
              (lexer_.peek().text == "=" || lexer_.peek().text == "!"))
            lexer_.unsupported(lexer_.peek(), "equality: only propositional formulas");
        }
        std::string_view name = l.text;
        // Without its quotes, 'p' names the same atom as p. A quoted token has at least its two
        // quotes, so the length cannot wrap below zero.
        if (l.token == Token::quoted) name = name.substr(1, name.size() - 2);
        if (name.empty()) lexer_.unsupported(l, "an empty quoted name");
        return store_.atom(name);
      }
      default:
        break;
    }
    // What TPTP knows but a propositional reader cannot take is reported as unsupported; anything
    // else ends in the syntax error below, which does not return.
    if (syntax_ == Syntax::tptp) {
      if (l.token == Token::other && (l.text == "!" || l.text == "?"))
        lexer_.unsupported(l, "quantifiers: only propositional formulas");
      if (l.token == Token::dollar_word)
        lexer_.unsupported(l, "the defined word " + std::string(l.text));
      if (l.token == Token::variable || l.token == Token::number)
        lexer_.unsupported(l, "terms (" + std::string(l.text) + "): only propositional atoms");
    }
    lexer_.fail("a formula");
  }

  FormulaStore& store_;
  Lexer& lexer_;
  Syntax syntax_;
};

Formula read_plain(FormulaStore& store, std::string_view text) {
  Lexer lexer(text, false);
  Formula f = FormulaParser(store, lexer, Syntax::plain).formula();
  // The formula reader stops quietly at a token it cannot use, so this is what refuses "a b" or
  // "a)".
  if (lexer.peek().token != Token::end) lexer.fail("an operator or end of input");
  return f;
}

// Reads statements of the form fof(name, role, formula). until the end of input. A text with no
// statement gives a problem without axioms or conjecture.
Problem read_tptp(FormulaStore& store, std::string_view text, std::string name) {
  Lexer lexer(text, true);
  Problem p;
  p.name = std::move(name);
  // Remembers where the first conjecture was, both to detect a second one and to name its line in
  // the message.
  std::optional<Lexeme> conjecture_at;
  while (lexer.peek().token != Token::end) {
    Lexeme keyword = lexer.peek();
    if (keyword.token != Token::word) lexer.fail("'fof' or end of input");
    if (keyword.text == "include")
      lexer.unsupported(keyword,
                        "include directives are not supported: a problem must be given whole "
                        "(no file named inside the input is ever opened)");
    if (keyword.text == "cnf" || keyword.text == "tff" || keyword.text == "thf" ||
        keyword.text == "tcf" || keyword.text == "tpi")
      lexer.unsupported(keyword,
                        "only fof statements are supported, not " + std::string(keyword.text));
    if (keyword.text != "fof") lexer.fail("'fof' or end of input");
    lexer.take();
    lexer.expect(Token::open, "'('");
    Lexeme statement = lexer.peek();
    if (statement.token != Token::word && statement.token != Token::quoted &&
        statement.token != Token::number)
      lexer.fail("a name");
    lexer.take();
    lexer.expect(Token::comma, "','");
    // The role's meaning is judged after the whole statement has been read, so a syntax error in
    // the formula is reported before an unsupported role.
    Lexeme role = lexer.expect(Token::word, "a role");
    lexer.expect(Token::comma, "','");
    Formula f = FormulaParser(store, lexer, Syntax::tptp).formula();
    lexer.expect(Token::close, "')'");
    lexer.expect(Token::dot, "'.'");
    if (role.text == "conjecture") {
      if (conjecture_at)
        lexer.unsupported(role, "a second conjecture (the first is on line " +
                                    std::to_string(conjecture_at->line) +
                                    "): one conjecture per problem");
      conjecture_at = role;
      p.conjecture = f;
    } else if (role.text == "axiom" || role.text == "hypothesis" || role.text == "definition" ||
               role.text == "assumption" || role.text == "lemma" || role.text == "theorem" ||
               role.text == "corollary") {
      // Formula and name are added together, so axiom_names[i] belongs to axioms[i]. A quoted name
      // is stored with its quotes.
      p.axioms.push_back(f);
      p.axiom_names.emplace_back(statement.text);
    } else if (role.text == "negated_conjecture") {
      lexer.unsupported(role,
                        "the role negated_conjecture: refuting the negation of a conjecture "
                        "does not prove it intuitionistically; state it as a conjecture");
    } else {
      lexer.unsupported(role, "the role " + std::string(role.text));
    }
  }
  return p;
}

}  // namespace

Problem parse_tptp(FormulaStore& store, std::string_view text, std::string name) {
  return read_tptp(store, text, std::move(name));
}

Formula parse_plain(FormulaStore& store, std::string_view text) { return read_plain(store, text); }

}  // namespace kestrane::prover
