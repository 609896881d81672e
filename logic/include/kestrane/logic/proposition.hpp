// The proof box: Proposition<A> stands for the judgement that A is proved. Proof puts evidence
// into a box, derive (and example3, for one fixed shape) takes it out, and p is the axiom
// A → (B → A).
#pragma once

#include <kestrane/logic/evidence.hpp>

namespace PropositionalLogic {

namespace detail {
struct ProofOperation;
}

// A box holding one content cell. Its only constructor is Proof; the content is not forced when
// the box is built and may stay deferred as long as the box lives.
template <class A>
class Proposition {
 public:
  using content_type = A;

  // The content cell: lent by a named box, returned as a handle of its own by a temporary one
  // (see evidence.hpp).
  const Lazy<A>& content() const& noexcept { return content_; }
  Lazy<A> content() && noexcept { return std::move(content_); }
  Lazy<A> content() const&& noexcept { return content_; }

 private:
  friend struct detail::ProofOperation;
  explicit Proposition(Lazy<A> content) noexcept : content_(std::move(content)) {}

  Lazy<A> content_;
};

// The operations' types: each states its operation as a signature; the steps follow below.
namespace detail {

struct ProofOperation : Constant<ProofOperation> {
  static constexpr std::string_view name = "Proof";
  template <class A>
  Proposition<A> operator()(Lazy<A> content) const noexcept;
  template <PlainValue Value>
  Proposition<std::decay_t<Value>> operator()(Value&& value) const;
  // clang-format off
  KESTRANE_MISUSE_CALL(
      "Proof boxes evidence of A as a proof of A: it wants a Lazy<A> or a value of A",
      sizeof...(Arguments) != 1);
  // clang-format on
};

struct DeriveOperation : ForcingOperation<DeriveOperation> {
  static constexpr std::string_view name = "derive";
  template <class A>
  static const A& on_value(const Proposition<A>& box);

  using ForcingOperation::operator();
  // clang-format off
  KESTRANE_MISUSE_CALL(
      "derive proves A from a proof of A: it wants a Proposition<A>, a box or a cell of one",
      !TakesOne<DeriveOperation, Arguments...>);
  // clang-format on
};

struct Example3Operation : ForcingOperation<Example3Operation> {
  static constexpr std::string_view name = "example3";
  template <class A, class B>
  static const Pair<A, B>& on_value(const Proposition<Pair<A, B>>& box);

  using ForcingOperation::operator();
  // clang-format off
  KESTRANE_MISUSE_CALL(
      "example3 proves A & B from a proof of A & B: it wants a Proposition<Pair<A, B>>, a box or "
      "a cell of one",
      !TakesOne<Example3Operation, Arguments...>);
  // clang-format on
};

struct KOperation : BinaryConstant<KOperation> {
  static constexpr std::string_view name = "p";
  template <class A, class B>
  const A& operator()(const Lazy<A>& x, const Lazy<B>& y) const;
  template <class A, class B>
  requires CopiesOutOfCell<A> A operator()(const Lazy<A>&& x, const Lazy<B>& y) const;
  template <class A>
  PartialApplication<const KOperation, A> operator()(const Lazy<A>& x) const noexcept;
  // clang-format off
  template <class A, class B>
    requires(!CopiesOutOfCell<A>)
  KESTRANE_MISUSE(
      "p and exercise11 copy evidence out of a temporary cell, and this evidence cannot be "
      "copied: give them a named cell, from which they lend a const&")
  operator()(const Lazy<A>&&, const Lazy<B>&) const KESTRANE_MISUSE_DELETED;
  KESTRANE_MISUSE_CALL(
      "p proves A -> (B -> A): it wants a Lazy<A>, then a Lazy<B> (evaluated(v) is a cell of a "
      "plain value v)",
      !CellArguments<Arguments...>);
  // clang-format on
};

}  // namespace detail

// Proof(c): a new box whose content is the cell c itself, neither forced nor copied. Proof(value),
// for a plain value (anything but a cell), boxes a new cell already evaluated:
// Proof(Pair<int, long>(1, 2L)) is a Proposition<Pair<int, long>>.
inline constexpr detail::ProofOperation Proof{};

// derive(box): the content's value. Forces the box (when given as a cell), then its content, and
// builds nothing. Given a box or a box cell that outlives the call (an lvalue), it lends the
// content's stored value, as force() does: a const A& valid while the box, or any other handle
// on the content, lives. Given a temporary, it returns an A of its own, copied from the cell.
inline constexpr detail::DeriveOperation derive{};

// example3(box): derive, for a box of a pair: Proposition<Pair<A, B>> -> Pair<A, B> (lent or
// copied as derive's). The pair's components come back unforced.
inline constexpr detail::Example3Operation example3{};

// p(x, y): A → (B → A). Forces x, returns its value, and builds nothing; y is never forced, held
// or examined. Given x as a named cell it lends x's stored value (a const A&); given a temporary,
// an A of its own. p(x) alone forces nothing and yields a function value that waits for y; its
// calls, like every function value's, return an A of their own.
inline constexpr detail::KOperation p{};

// === Implementation details follow ============================================================

namespace detail {

template <class A>
Proposition<A> ProofOperation::operator()(Lazy<A> content) const noexcept {
  return Proposition<A>(std::move(content));
}

template <PlainValue Value>
Proposition<std::decay_t<Value>> ProofOperation::operator()(Value&& value) const {
  return Proposition<std::decay_t<Value>>(
      Lazy<std::decay_t<Value>>::evaluated(std::forward<Value>(value)));
}

template <class A>
const A& DeriveOperation::on_value(const Proposition<A>& box) {
  return box.content().force();
}

template <class A, class B>
const Pair<A, B>& Example3Operation::on_value(const Proposition<Pair<A, B>>& box) {
  return DeriveOperation::on_value(box);
}

template <class A, class B>
const A& KOperation::operator()(const Lazy<A>& x, const Lazy<B>&) const {
  return x.force();
}

template <class A, class B>
requires CopiesOutOfCell<A> A KOperation::operator()(const Lazy<A>&& x, const Lazy<B>&) const {
  return copy_out<A>([&x]() -> const A& { return x.force(); });
}

template <class A>
PartialApplication<const KOperation, A> KOperation::operator()(const Lazy<A>& x) const noexcept {
  return supply_first(x);
}

}  // namespace detail
}  // namespace PropositionalLogic
