// How a misuse of an operation is reported: an overload chosen only for arguments that the
// operation does not take, which states the operation, its statement and the shape it wants in the
// first line of the compiler's error, and which is still no valid call, so that std::invocable and
// requires-expressions see the misuse exactly as they see a call that matches nothing.
//
// A rejecting overload is declared, with its constraint, as
//
//   template <class... Arguments>
//     requires(!Takes<Arguments...>)
//   KESTRANE_MISUSE("exercise5 proves B from A & (A -> B): ...")
//   operator()(Arguments&&...) const KESTRANE_MISUSE_DELETED;
//
// clang marks it unavailable: a use of an unavailable function is a substitution failure where
// one is checked, and elsewhere an error whose first line is the message. g++ has no such
// attribute that a check respects; there the overload is deleted, and its return type, a
// Misuse<"message">, carries the message into the first line, which names the deleted function
// with its return type. The message is ASCII, since g++ prints other characters in a template
// argument as octal escapes.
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

}  // namespace PropositionalLogic::detail

#if defined(__clang__)
#define KESTRANE_MISUSE(message) __attribute__((unavailable(message))) void
#define KESTRANE_MISUSE_DELETED
#else
#define KESTRANE_MISUSE(message) ::PropositionalLogic::detail::Misuse<message>
#define KESTRANE_MISUSE_DELETED = delete
#endif

// A rejecting constructor of class `type` from one argument of type `parameter`; g++ carries the
// message in a second parameter, since a constructor has no return type.
#if defined(__clang__)
#define KESTRANE_MISUSE_CONSTRUCTOR(type, parameter, message) \
  __attribute__((unavailable(message))) explicit type(parameter)
#else
#define KESTRANE_MISUSE_CONSTRUCTOR(type, parameter, message) \
  explicit type(parameter, ::PropositionalLogic::detail::Misuse<message>* = nullptr) = delete
#endif
