// How a misuse of an operation is reported: an overload chosen only for arguments that the
// operation does not take, which states the operation, its statement and the shape it wants in the
// first line of the compiler's error, and which is still no valid call, so that std::invocable and
// requires-expressions see the misuse exactly as they see a call that matches nothing.
//
// An operation's catch-all rejecting overload is declared with the constraint under which it
// applies (in terms of the pack `Arguments`) as
//
//   KESTRANE_MISUSE_CALL("exercise5 proves B from A & (A -> B): ...",
//                        !TakesOne<Exercise5Operation, Arguments...>);
//
// clang marks it unavailable: a use of an unavailable function is a substitution failure where
// one is checked, and elsewhere an error. clang reports that error only at the end of the
// declaration the call sits in, after whatever the declaration does with the call's result, so the
// overload also carries diagnose_if with the message, which clang reports at the call itself as an
// error whose whole text is the message. Its result, a Misused, converts to anything, so that a
// result assigned, converted or deduced with auto adds no error of its own.
//
// g++ has no such attribute that a check respects; there the overload is deleted, and its return
// type, a Misuse<"message">, carries the message into the first line, which names the deleted
// function with its return type. The overload takes a C-style ellipsis, which every other
// overload outranks, so it needs no constraint and is no template: the line has no
// "[with Arguments = ...]" spelling out the argument types after the message. The message is
// ASCII, since g++ prints other characters in a template argument as octal escapes.
//
// Rejecting overloads for particular argument types are declared with KESTRANE_MISUSE(message)
// as their return type and KESTRANE_MISUSE_DELETED after them.
//
// Nothing here is part of the public interface; <kestrane/PropositionalLogic.hpp> is.
#pragma once

#include <kestrane/config.hpp>

#include <cstddef>

namespace PropositionalLogic::detail {

// A string literal as a template argument.
template <std::size_t size>
struct Text {
  // NOLINTNEXTLINE(google-explicit-constructor): a literal is the text
  consteval Text(const char (&literal)[size]) {
    for (std::size_t i = 0; i < size; ++i) characters[i] = literal[i];
  }
  char characters[size];
};

// The return type of a rejecting overload under g++; never a value.
template <Text message>
struct Misuse;

// The result of a rejected call under clang: it converts to whatever the call's result is used
// as, so that the rejection is the only error. Never a value.
struct Misused {
  template <class T>
  operator T() const;  // NOLINT(google-explicit-constructor): stands in for any result
};

}  // namespace PropositionalLogic::detail

#if defined(__clang__)
// diagnose_if is clang's own; -Wpedantic would warn that g++ lacks it, which g++ never sees.
#define KESTRANE_MISUSE_ATTRIBUTES(message)                                             \
  _Pragma("clang diagnostic push") _Pragma("clang diagnostic ignored \"-Wgcc-compat\"") \
      __attribute__((unavailable(message), diagnose_if(true, message, "error")))        \
      _Pragma("clang diagnostic pop")
#define KESTRANE_MISUSE(message) \
  KESTRANE_MISUSE_ATTRIBUTES(message)::PropositionalLogic::detail::Misused
#define KESTRANE_MISUSE_DELETED
#define KESTRANE_MISUSE_CALL(message, ...)       \
  template <class... Arguments>                  \
  requires(__VA_ARGS__) KESTRANE_MISUSE(message) \
  operator()(Arguments&&...) const
#else
#define KESTRANE_MISUSE(message) ::PropositionalLogic::detail::Misuse<message>
#define KESTRANE_MISUSE_DELETED = delete
#define KESTRANE_MISUSE_CALL(message, ...) KESTRANE_MISUSE(message) operator()(...) const = delete
#endif

// A rejecting constructor of class `type` from one argument of type `parameter`; g++ carries the
// message in a second parameter, since a constructor has no return type.
#if defined(__clang__)
#define KESTRANE_MISUSE_CONSTRUCTOR(type, parameter, message) \
  KESTRANE_MISUSE_ATTRIBUTES(message) explicit type(parameter)
#else
#define KESTRANE_MISUSE_CONSTRUCTOR(type, parameter, message) \
  explicit type(parameter, ::PropositionalLogic::detail::Misuse<message>* = nullptr) = delete
#endif
