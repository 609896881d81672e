// show(x): a view of evidence that computes nothing, as a debugger would show it; operator<< writes
// the same text into a stream.
//
// Every cell is read with one snapshot of its state and is never forced, waited for or locked,
// so show is safe while other threads force the same cells, and it never runs a computation or
// calls a function of the caller's (other than the operator<< of the caller's own values). What
// it shows of a cell that another thread evaluates meanwhile is either `_` or the value.
//
// The text:
//   _                        a deferred cell, or one being computed right now
//   <empty>                  an empty (default-constructed or moved-from) Lazy or Fn handle
//   Pair(a, b)               Triple(a, b, c)        Left(a)        Right(b)
//   Proof(a)                 a box, with its content
//   Decidable(a)             a capability, with its evidence cell
//   <function>               a function value built at run time
//   exercise11               a library constant, by its operation's name
//   p(a)                     a partial application, with the first argument supplied
//   "text"                   a std::string, quoted
//   true, false              a bool
//   ...                      whatever lies deeper than the depth limit
// Any other value of the caller's shows through the caller's operator<< where it has one, and
// as <its type's name> where it has none. An evaluated cell shows as its value; a cell is not a
// level of its own. For example, a box of a pair whose first component has been computed and
// whose second has not: Proof(Pair(42, _)).
//
// Depth: each constructor and each value of the caller's is one level deeper than what holds it.
// Levels beyond `max_depth` (default_show_depth unless given) show as `...`. The caller's
// operator<< may write cells and evidence with operator<<, and the nesting counts on through it,
// so even a structure that recurses through the caller's types ends at the limit. Below the limit
// any depth is safe: show continues on fresh stack segments as forcing does.
#pragma once

#include <kestrane/logic/decidability.hpp>

#include <cstddef>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

namespace PropositionalLogic {

// How many levels show and operator<< write before they elide the rest as `...`.
inline constexpr std::size_t default_show_depth = 64;

namespace detail {
template <class T>
inline constexpr bool is_evidence = false;
struct ShowOperation {
  template <class T>
  std::string operator()(const T& x, std::size_t max_depth = default_show_depth) const;
};
}  // namespace detail

// show(x) or show(x, max_depth): the text of x, a value or a cell of any type, without forcing
// anything.
inline constexpr detail::ShowOperation show{};

// Writes show(x) into out, for every kind of evidence and cell of the library.
// clang-format off
template <class T>
  requires detail::is_evidence<T>
std::ostream& operator<<(std::ostream& out, const T& x);
// clang-format on

// === Implementation details follow ============================================================

namespace detail {

template <class T>
inline constexpr bool is_evidence<Lazy<T>> = true;
template <class A, class B>
inline constexpr bool is_evidence<Fn<A, B>> = true;
template <class A, class B>
inline constexpr bool is_evidence<Pair<A, B>> = true;
template <class A, class B, class C>
inline constexpr bool is_evidence<Triple<A, B, C>> = true;
template <class A, class B>
inline constexpr bool is_evidence<Either<A, B>> = true;
template <class A>
inline constexpr bool is_evidence<Left<A>> = true;
template <class B>
inline constexpr bool is_evidence<Right<B>> = true;
template <class A>
inline constexpr bool is_evidence<Proposition<A>> = true;
template <class A>
inline constexpr bool is_evidence<Decidable<A>> = true;
template <class Operation, class A>
inline constexpr bool is_evidence<PartialApplication<Operation, A>> = true;

// clang-format off
template <class T>
concept Streamable = requires(std::ostream& out, const T& value) { out << value; };
// clang-format on

// The show in progress on this thread: its limit, and the depth of the caller's value whose
// operator<< is running, so that evidence it writes continues one level deeper.
struct ShowState {
  std::size_t max_depth;
  std::size_t depth;
};
inline thread_local ShowState* active_show = nullptr;

template <class T>
void show_at(std::ostream& out, const T& x, std::size_t depth);

// One level of each kind of value; what it holds is shown one level deeper.
template <class T>
void show_level(std::ostream& out, const Lazy<T>& cell, std::size_t depth) {
  if (cell.empty()) {
    out << "<empty>";
  } else if (!cell.is_evaluated()) {  // one snapshot: evaluated is final, so force only reads
    out << '_';
  } else if constexpr (!std::is_same_v<T, Bottom>) {
    show_at(out, cell.force(), depth);  // a cell is not a level of its own
  }
}

template <class A, class B>
void show_level(std::ostream& out, const Fn<A, B>& function, std::size_t) {
  if (function.empty()) {
    out << "<empty>";
  } else if (const std::string_view name = function.constant_name(); !name.empty()) {
    out << name;
  } else {
    out << "<function>";
  }
}

template <class A, class B>
void show_level(std::ostream& out, const Pair<A, B>& pair, std::size_t depth) {
  out << "Pair(";
  show_at(out, pair.first(), depth + 1);
  out << ", ";
  show_at(out, pair.second(), depth + 1);
  out << ')';
}

template <class A, class B, class C>
void show_level(std::ostream& out, const Triple<A, B, C>& triple, std::size_t depth) {
  out << "Triple(";
  show_at(out, triple.first(), depth + 1);
  out << ", ";
  show_at(out, triple.second(), depth + 1);
  out << ", ";
  show_at(out, triple.third(), depth + 1);
  out << ')';
}

template <class A, class B>
void show_level(std::ostream& out, const Either<A, B>& either, std::size_t depth) {
  out << (either.is_left() ? "Left(" : "Right(");
  either.match([&](const Lazy<A>& payload) { show_at(out, payload, depth + 1); },
               [&](const Lazy<B>& payload) { show_at(out, payload, depth + 1); });
  out << ')';
}

// A shape that holds one cell: its name, then the cell in parentheses.
template <class T>
void show_wrapped(std::ostream& out, const char* name, const Lazy<T>& cell, std::size_t depth) {
  out << name << '(';
  show_at(out, cell, depth + 1);
  out << ')';
}

template <class A>
void show_level(std::ostream& out, const Left<A>& left, std::size_t depth) {
  show_wrapped(out, "Left", left.payload(), depth);
}

template <class B>
void show_level(std::ostream& out, const Right<B>& right, std::size_t depth) {
  show_wrapped(out, "Right", right.payload(), depth);
}

template <class A>
void show_level(std::ostream& out, const Proposition<A>& box, std::size_t depth) {
  show_wrapped(out, "Proof", box.content(), depth);
}

template <class A>
void show_level(std::ostream& out, const Decidable<A>& capability, std::size_t depth) {
  show_wrapped(out, "Decidable", capability.lem, depth);
}

template <class Operation, class A>
void show_level(std::ostream& out, const PartialApplication<Operation, A>& partial,
                std::size_t depth) {
  out << std::remove_const_t<Operation>::name << '(';
  show_at(out, partial.first(), depth + 1);
  out << ')';
}

// A value of the caller's own type.
template <class T>
void show_level(std::ostream& out, const T& value, std::size_t depth) {
  if constexpr (std::is_same_v<T, std::string>) {
    out << std::quoted(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    out << (value ? "true" : "false");
  } else if constexpr (Streamable<T>) {
    // Evidence that the caller's operator<< writes continues one level below this value.
    struct Restore {
      ShowState& state;
      std::size_t depth;
      ~Restore() { state.depth = depth; }
    } restore{*active_show, active_show->depth};
    active_show->depth = depth;
    out << value;
  } else {
    out << '<' << type_name<T>() << '>';
  }
}

// Shows x at the given depth: elided beyond the limit, on a fresh stack segment where the
// current stack runs short.
template <class T>
void show_at(std::ostream& out, const T& x, std::size_t depth) {
  if (depth > active_show->max_depth) {
    out << "...";
  } else if (stack_is_short()) {
    auto body = [&] { show_level(out, x, depth); };
    with_stack<void>(body);
  } else {
    show_level(out, x, depth);
  }
}

// Starts a show on this thread, or, inside a caller's operator<< that a show is running,
// continues it one level below the caller's value.
template <class T>
void show_into(std::ostream& out, const T& x, std::size_t max_depth) {
  if (active_show != nullptr) {
    show_at(out, x, active_show->depth + 1);
    return;
  }
  ShowState state{max_depth, 0};
  struct Finish {
    ~Finish() { active_show = nullptr; }
  } finish;
  active_show = &state;
  show_at(out, x, 0);
}

template <class T>
std::string ShowOperation::operator()(const T& x, std::size_t max_depth) const {
  std::ostringstream out;
  show_into(out, x, max_depth);
  return std::move(out).str();
}

}  // namespace detail

// clang-format off
template <class T>
  requires detail::is_evidence<T>
std::ostream& operator<<(std::ostream& out, const T& x) {
  // clang-format on
  detail::show_into(out, x, default_show_depth);
  return out;
}

}  // namespace PropositionalLogic
