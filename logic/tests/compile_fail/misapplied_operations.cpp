// Typical mistakes in writing proofs, one case each, compiled on its own. The first line of the
// error must say what went wrong by itself: the operation, its statement and the shape of
// evidence it wants (or, for a function body, what a body must be).
// clang-format off
// case exercise5_premises_swapped: exercise5 proves B from A & \(A -> B\): it wants a Proposition<Pair<A, Fn<A, B>>>, a box or a cell of one
// case exercise5_cell_of_a_box_of_another_premise: exercise5 proves B from A & \(A -> B\)
// case exercise5_bare_evidence: exercise5 proves B from A & \(A -> B\)
// case example2_premises_swapped: example2 proves B from \(A -> B\) & A: it wants a Proposition<Pair<Fn<A, B>, A>>
// case exercise1_middle_mismatch: exercise1 proves A -> C from \(A -> B\) & \(B -> C\): it wants a Proposition<Pair<Fn<A, B>, Fn<B, C>>>
// case exercise2_given_a_pair: exercise6 \(also exercise2\) proves C from \(A \| B\) & \(A -> C\) & \(B -> C\)
// case exercise4_disjunction_second: exercise4 proves \(A & C\) \| \(B & C\) from \(A \| B\) & C
// case exercise3_conjunction_outside: exercise3 proves \(A \| C\) & \(B \| C\) from \(A & B\) \| C
// case derive_of_bare_evidence: derive proves A from a proof of A: it wants a Proposition<A>, a box or a cell of one
// case example3_of_a_box_of_int: example3 proves A & B from a proof of A & B: it wants a Proposition<Pair<A, B>>
// case lem_of_evidence: lem proves A \| ~A for a decidable A: it wants a Decidable<A> or a cell of one
// case exercise7_of_a_box: exercise7<B> proves \(A -> B\) <-> \(~A \| B\) for a decidable A
// case exercise11_premise_of_another_type: exercise11 proves \(~A \| B\) -> \(A -> B\): it wants a Lazy<Either<Not<A>, B>>, then a Lazy<A>
// case p_of_plain_values: p proves A -> \(B -> A\): it wants a Lazy<A>, then a Lazy<B>
// case example1_of_boxes_not_cells: example1 proves A & B from A and B: it wants a Lazy<Proposition<A>>, then a Lazy<Proposition<B>>
// case proof_of_two_cells: Proof boxes evidence of A as a proof of A
// case refutation_without_bottom: a refutation Not<A> is built from a body called as body\(const Lazy<A>&\) const that yields Bottom
// case body_of_another_result: Fn<A, B> is built from a body called as body\(const Lazy<A>&\) const that yields a B
// case operation_of_another_statement: a library operation converts to Fn<A, B> only where its statement is A -> B
// case derive_of_a_temporary_box_of_move_only_evidence: derive, example3 and lem copy evidence out of a temporary box or cell, and this evidence cannot be copied
// case p_of_a_temporary_cell_of_move_only_evidence: p and exercise11 copy evidence out of a temporary cell, and this evidence cannot be copied
// case exercise5_premises_swapped_result_initialised: exercise5 proves B from A & \(A -> B\): it wants a Proposition<Pair<A, Fn<A, B>>>, a box or a cell of one
// case exercise5_premises_swapped_result_deduced: exercise5 proves B from A & \(A -> B\): it wants a Proposition<Pair<A, Fn<A, B>>>, a box or a cell of one
// case exercise5_premises_swapped_result_assigned: exercise5 proves B from A & \(A -> B\): it wants a Proposition<Pair<A, Fn<A, B>>>, a box or a cell of one
// case exercise5_bare_evidence_result_derived: exercise5 proves B from A & \(A -> B\)
// case exercise1_middle_mismatch_result_called: exercise1 proves A -> C from \(A -> B\) & \(B -> C\)
// case derive_of_bare_evidence_result_deduced: derive proves A from a proof of A
// case example1_of_boxes_not_cells_result_initialised: example1 proves A & B from A and B
// case lem_of_evidence_result_matched: lem proves A \| ~A for a decidable A
// clang-format on
#include <kestrane/PropositionalLogic.hpp>

#include <memory>
#include <string>

using namespace PropositionalLogic;

int main() {
  const Fn<int, long> widen([](const Lazy<int>& x) { return long{x.force()}; });
  [[maybe_unused]] const auto premise = Lazy<int>::evaluated(1);
  [[maybe_unused]] const auto implication = Lazy<Fn<int, long>>::evaluated(widen);
  [[maybe_unused]] const auto either = Lazy<Either<int, long>>::evaluated(Left(premise));
#if defined(exercise5_premises_swapped)
  (void)exercise5(Proof(evaluated(Pair<Fn<int, long>, int>(implication, premise))));
#elif defined(exercise5_cell_of_a_box_of_another_premise)
  (void)exercise5(
      evaluated(Proof(evaluated(Pair<long, Fn<int, long>>(evaluated(2L), implication)))));
#elif defined(exercise5_bare_evidence)
  (void)exercise5(Pair<int, Fn<int, long>>(premise, implication));
#elif defined(example2_premises_swapped)
  (void)example2(Proof(evaluated(Pair<int, Fn<int, long>>(premise, implication))));
#elif defined(exercise1_middle_mismatch)
  (void)exercise1(Proof(evaluated(Pair<Fn<int, long>, Fn<int, long>>(implication, implication))));
#elif defined(exercise2_given_a_pair)
  (void)exercise2(Proof(evaluated(Pair<Either<int, long>, Fn<int, long>>(either, implication))));
#elif defined(exercise4_disjunction_second)
  (void)exercise4(Proof(evaluated(Pair<int, Either<int, long>>(premise, either))));
#elif defined(exercise3_conjunction_outside)
  (void)exercise3(Proof(evaluated(Pair<Either<int, long>, int>(either, premise))));
#elif defined(derive_of_bare_evidence)
  (void)derive(premise);
#elif defined(example3_of_a_box_of_int)
  (void)example3(Proof(premise));
#elif defined(lem_of_evidence)
  (void)lem(Either<int, Not<int>>(Left(premise)));
#elif defined(exercise7_of_a_box)
  (void)exercise7<long>(Proof(evaluated(Either<int, Not<int>>(Left(premise)))));
#elif defined(exercise11_premise_of_another_type)
  const auto material = evaluated(Either<Not<int>, long>(Right(evaluated(2L))));
  (void)exercise11(material, evaluated(std::string("not an int")));
#elif defined(p_of_plain_values)
  (void)p(1, 2L);
#elif defined(example1_of_boxes_not_cells)
  (void)example1(Proof(premise), Proof(premise));
#elif defined(proof_of_two_cells)
  (void)Proof(premise, premise);
#elif defined(refutation_without_bottom)
  const Not<int> no_such_number([](const Lazy<int>& n) { throw n.force(); });
#elif defined(body_of_another_result)
  const Fn<int, long> describe([](const Lazy<int>&) { return std::string("one"); });
#elif defined(operation_of_another_statement)
  const Fn<Proposition<int>, long> unwrap(derive);
#elif defined(derive_of_a_temporary_box_of_move_only_evidence)
  (void)derive(Proof(evaluated(std::make_unique<int>(1))));
#elif defined(p_of_a_temporary_cell_of_move_only_evidence)
  (void)p(evaluated(std::make_unique<int>(1)), premise);
#elif defined(exercise5_premises_swapped_result_initialised)
  const Proposition<long> b = exercise5(Proof(Pair<Fn<int, long>, int>(implication, premise)));
  (void)b;
#elif defined(exercise5_premises_swapped_result_deduced)
  const auto b = exercise5(Proof(Pair<Fn<int, long>, int>(implication, premise)));
  (void)b;
#elif defined(exercise5_premises_swapped_result_assigned)
  Proposition<long> b = Proof(2L);
  b = exercise5(Proof(Pair<Fn<int, long>, int>(implication, premise)));
#elif defined(exercise5_bare_evidence_result_derived)
  const long b = derive(exercise5(Pair<int, Fn<int, long>>(premise, implication)));
  (void)b;
#elif defined(exercise1_middle_mismatch_result_called)
  const long b =
      derive(exercise1(Proof(Pair<Fn<int, long>, Fn<int, long>>(implication, implication))))(1)
          .force();
  (void)b;
#elif defined(derive_of_bare_evidence_result_deduced)
  const auto& b = derive(premise);
  (void)b;
#elif defined(example1_of_boxes_not_cells_result_initialised)
  const Proposition<Pair<int, int>> b = example1(Proof(premise), Proof(premise));
  (void)b;
#elif defined(lem_of_evidence_result_matched)
  const bool b = lem(Either<int, Not<int>>(Left(premise))).is_left();
  (void)b;
#endif
}
