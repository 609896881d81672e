// Both parsers: what they build, what they refuse and where, and the round trip through the
// printer.
#include <kestrane/prover/parse.hpp>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace kestrane::prover;

// One accepted input and the exact text the printer must give for it; the two differ where
// spacing, comments, spare parentheses or $false are normalised.
struct Reading {
  const char* input;
  const char* printed;
};

class PlainReading : public testing::TestWithParam<Reading> {};

TEST_P(PlainReading, BuildsTheFormulaAndPrintsItBack) {
  FormulaStore s;
  Formula f = parse_plain(s, GetParam().input);
  EXPECT_EQ(to_string(f), GetParam().printed);
  // The printed text is read into the same store, so equality means that the second parse arrives
  // at the very node of the first. Reading into another store would not test that.
  EXPECT_EQ(parse_plain(s, to_string(f)), f);
}

// The rows fix the binding strength, tightest first: ~, &, |, ->, <->. Both $false and _|_ are
// read as the same constant and print as _|_, a % comment runs to the end of its line, and names
// may contain quotes, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Plain, PlainReading,
    testing::Values(Reading{"A & (A -> B) -> B", "A & (A -> B) -> B"},
                    Reading{"a -> b -> c", "a -> b -> c"},
                    Reading{"(a -> b) -> c", "(a -> b) -> c"}, Reading{"a | b & c", "a | b & c"},
                    Reading{"(a|b)&c", "(a | b) & c"}, Reading{"~~a", "~~a"},
                    Reading{"~(a & b)", "~(a & b)"}, Reading{"a <-> b -> c", "a <-> b -> c"},
                    Reading{"(a <-> b) <-> c", "(a <-> b) <-> c"},
                    Reading{"_|_ | $true | $false", "_|_ | $true | _|_"},
                    Reading{"x' & y_2 % a comment\n", "x' & y_2"}, Reading{"((((a))))", "a"}));

// Lines and columns count from 1, and the expected text is compared whole, so rewording a parser
// message means changing the row. Both the plain and the TPTP refusals use this type.
struct Refusal {
  const char* input;
  int line;
  int column;
  const char* expected;
};

class PlainRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(PlainRefusal, OneErrorWithItsPlace) {
  FormulaStore s;
  try {
    parse_plain(s, GetParam().input);
    // Reached only if the parser returns normally; without it an accepted input would pass the
    // test unnoticed.
    FAIL() << "accepted " << GetParam().input;
  } catch (const ParseError& e) {
    EXPECT_EQ(e.line(), GetParam().line);
    EXPECT_EQ(e.column(), GetParam().column);
    EXPECT_EQ(e.expected(), GetParam().expected);
  }
}

// The place is that of the first token that cannot continue the formula, or one past the last
// character when input runs out: "(a -> b" has 7 characters, so its error is at column 8. In "a
// <-> b <-> c" it is the second <->, at column 9, because <-> does not chain.
INSTANTIATE_TEST_SUITE_P(Plain, PlainRefusal,
                         testing::Values(Refusal{"", 1, 1, "a formula"},
                                         Refusal{"(a -> b", 1, 8, "')' or an operator"},
                                         Refusal{"a -> ", 1, 6, "a formula"},
                                         Refusal{"a b", 1, 3, "an operator or end of input"},
                                         Refusal{"a\n  & ) ", 2, 5, "a formula"},
                                         Refusal{"a <-> b <-> c", 1, 9,
                                                 "parentheses around a '<->' before another '<->'"},
                                         Refusal{"a)", 1, 2, "an operator or end of input"},
                                         Refusal{"a & 3", 1, 5, "a formula"}));

TEST(Tptp, ReadsAProblemAsTheLibraryWritesIt) {
  FormulaStore s;
  Problem p = parse_tptp(s, R"(
%--- a comment
/* a block
   comment */
fof(axiom1, axiom, ( ( p1 <=> p2)  => ( p1 & ( p2 & p3 ) )) ).
fof(h, hypothesis, ~(~(p1))).
fof(con,conjecture,(
( p1 | ( p2 <= p3 ) | $false )
)).
)",
                         "demo");
  EXPECT_EQ(p.name, "demo");
  // This must be an ASSERT, because the lines below index the vector. Both the axiom and the
  // hypothesis role land in axioms, in input order, with their names at the same positions.
  ASSERT_EQ(p.axioms.size(), 2u);
  EXPECT_EQ(p.axiom_names, (std::vector<std::string>{"axiom1", "h"}));
  EXPECT_EQ(p.axioms[0], parse_plain(s, "(p1 <-> p2) -> p1 & p2 & p3"));
  EXPECT_EQ(p.axioms[1], parse_plain(s, "~~p1"));
  // Stops the test before an empty optional is dereferenced.
  ASSERT_TRUE(p.conjecture.has_value());
  // `|` chains nest to the left; `<=` is reversed implication.
  EXPECT_EQ(*p.conjecture, parse_plain(s, "(p1 | (p3 -> p2)) | _|_"));
  Sequent sequent = p.sequent(s);
  EXPECT_EQ(sequent.hypotheses, p.axioms);
  EXPECT_EQ(sequent.goal, *p.conjecture);
}

// The three derived connectives are stored as a negation over <->, & or |. Without a conjecture
// the goal is _|_, so the sequent asks whether the axioms contradict each other.
TEST(Tptp, DerivedConnectivesAndNoConjecture) {
  FormulaStore s;
  Problem p =
      parse_tptp(s, "fof(a,axiom,(p <~> q)). fof(b,axiom,p ~& q). fof(c,axiom,p ~| q).", "x");
  EXPECT_EQ(p.axioms[0], parse_plain(s, "~(p <-> q)"));
  EXPECT_EQ(p.axioms[1], parse_plain(s, "~(p & q)"));
  EXPECT_EQ(p.axioms[2], parse_plain(s, "~(p | q)"));
  EXPECT_FALSE(p.conjecture.has_value());
  EXPECT_EQ(p.sequent(s).goal, s.bottom());
}

TEST(Tptp, DeepNestingReadsWithoutRecursion) {
  std::string text = "fof(c, conjecture, ";
  // Every level adds one new conjunction around the levels inside it, so 200000 of them and the
  // single shared atom p make 200001 nodes. A parser recursing once per parenthesis would need as
  // many nested calls.
  for (int i = 0; i < 200000; ++i) text += "(p & ";
  text += "p";
  text += std::string(200000, ')');
  text += ").";
  FormulaStore s;
  Problem p = parse_tptp(s, text, "deep");
  EXPECT_EQ(s.size(), 200001u);
}

// A class of its own, though the rows have the same type as the plain ones, so that each table
// runs only against its own parser.
class TptpRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(TptpRefusal, OneSyntaxErrorWithItsPlace) {
  FormulaStore s;
  try {
    parse_tptp(s, GetParam().input, "x");
    FAIL() << "accepted " << GetParam().input;
  } catch (const ParseError& e) {
    EXPECT_EQ(e.line(), GetParam().line);
    EXPECT_EQ(e.column(), GetParam().column);
    EXPECT_EQ(e.expected(), GetParam().expected);
  }
}

// A mixed chain is reported at the connective that breaks it: in "p & q | r" that is the |, at
// column 21. Even => does not chain with itself. An unclosed comment or quoted name is reported
// where it opens, not at the end of the input where the lack is noticed.
INSTANTIATE_TEST_SUITE_P(
    Tptp, TptpRefusal,
    testing::Values(Refusal{"fof(a, axiom, p)", 1, 17, "'.'"},
                    Refusal{"fof(a axiom, p).", 1, 7, "','"},
                    Refusal{"fof(a, axiom, p & q | r).", 1, 21,
                            "parentheses: TPTP chains only '&' with '&' and '|' with '|'"},
                    Refusal{"fof(a, axiom, p => q => r).", 1, 22,
                            "parentheses: TPTP chains only '&' with '&' and '|' with '|'"},
                    Refusal{"fof(a, axiom, (p).", 1, 18, "')'"},
                    Refusal{"fof(a, axiom, ((p).", 1, 19, "')' or a connective"},
                    Refusal{"\n\nfof(a, axiom, p)) .", 3, 17, "'.'"},
                    Refusal{"/* open", 1, 1, "'*/' to close the comment opened here"},
                    Refusal{"fof('a, axiom, p).", 1, 5,
                            "a closing ' for the quoted name opened here"},
                    Refusal{"fog(a, axiom, p).", 1, 1, "'fof' or end of input"},
                    Refusal{"fof(a, axiom, ).", 1, 15, "a formula"}));

class TptpUnsupported : public testing::TestWithParam<const char*> {};

// These inputs use TPTP features beyond the propositional problems this parser takes, such as
// quantifiers, arguments, equality, cnf, other roles or a second conjecture. They must raise
// UnsupportedInput; a ParseError, as for the misspelt "fog", would fail here.
TEST_P(TptpUnsupported, RefusedAsInputError) {
  FormulaStore s;
  EXPECT_THROW(parse_tptp(s, GetParam(), "x"), UnsupportedInput);
}

INSTANTIATE_TEST_SUITE_P(Tptp, TptpUnsupported,
                         testing::Values("include('Axioms/SYN000+0.ax').",
                                         "include('/etc/passwd').", "fof(a, axiom, ! [X] : p(X)).",
                                         "fof(a, axiom, p(a)).", "fof(a, axiom, a = b).",
                                         "fof(a, negated_conjecture, p).",
                                         "fof(a, conjecture, p). fof(b, conjecture, q).",
                                         "cnf(a, axiom, p).", "fof(a, type, p).",
                                         "fof(a, axiom, $distinct)."));

TEST(Tptp, IncludeIsRefusedBeforeAnythingIsRead) {
  FormulaStore s;
  try {
    parse_tptp(s, "fof(a, axiom, p).\ninclude('/etc/passwd').", "x");
    FAIL();
  } catch (const UnsupportedInput& e) {
    EXPECT_EQ(e.line(), 2);
    EXPECT_EQ(e.column(), 1);
    EXPECT_NE(std::string(e.what()).find("include"), std::string::npos);
  }
}

}  // namespace

namespace {

TEST(Tptp, WrittenProblemsReadBackToTheSameFormulas) {
  using namespace kestrane::prover;
  FormulaStore s;
  Problem p;
  p.name = "round";
  // The parser refuses a bare chain of =>, so the nested implication in the conjecture below reads
  // back only if the writer parenthesises it. The constants $true and _|_ are covered here as
  // well.
  p.axioms = {parse_plain(s, "~~a & (b | $true)"), parse_plain(s, "(a <-> b) -> _|_")};
  p.axiom_names = {"first", "second"};
  p.conjecture = parse_plain(s, "a -> b -> c");
  std::string text = to_tptp(p);
  // Reading into the same store lets the comparisons below test for identical nodes. The problem's
  // name comes from this argument, so it is not part of the round trip.
  Problem q = parse_tptp(s, text, "round");
  EXPECT_EQ(q.axioms, p.axioms) << text;
  EXPECT_EQ(q.axiom_names, p.axiom_names);
  EXPECT_EQ(q.conjecture, p.conjecture) << text;
}

}  // namespace
