// What a program must be compiled with to use Kestrane's headers, checked before anything else:
// every public header includes this one first, so that a setup mistake stops the compilation with
// one line that names it rather than with hundreds of errors from deep inside the headers.
//
// - C++20 or later (g++ 12 defaults to C++17): the headers use concepts, std::construct_at and
//   constinit. The CMake targets Kestrane::kestrane and Kestrane::logic ask for C++20 themselves;
//   with pkg-config, compile with -std=c++20.
// - Exceptions: forcing a cell passes the very exception object of a failed computation on to
//   every caller, and misuse is reported by throwing, so -fno-exceptions cannot work.
//
// It also brings in which runtime the library was built with (kestrane/runtime_kind.hpp, generated
// at configuration and installed beside the headers), which the inline fast paths depend on.
#pragma once

// The mistake is reported as a header that cannot be found, named by the message: a missing
// header is the one error that ends the compilation with g++ and clang alike, so the message is
// the whole of the compiler's complaint (an #error lets g++ and clang go on, and the rest of the
// headers would bury it under hundreds of errors that -Wfatal-errors alone would hide).
#if !defined(__cplusplus) || __cplusplus < 202002L
#include <Kestrane needs C++20 or later: compile with -std=c++20>
#elif !defined(__cpp_exceptions) && !defined(__EXCEPTIONS)
#include <Kestrane needs exceptions: compile without -fno-exceptions>
#endif

#include <kestrane/runtime_kind.hpp>
