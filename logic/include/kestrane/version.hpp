// Kestrane's version, known at compile time, for both libraries (Kestrane::kestrane and
// Kestrane::logic): the same four components as Paths_Kestrane::version, which only libkestrane
// carries, and as the CMake package's version.
//
//   KESTRANE_VERSION_MAJOR, _MINOR, _PATCH, _TWEAK   the components, most significant first
//   KESTRANE_VERSION         one number that grows with every release: each component takes two
//                            decimal digits, MAJOR * 1000000 + MINOR * 10000 + PATCH * 100 + TWEAK
//                            (0.1.0.0 is 10000), for #if KESTRANE_VERSION >= 10000
//   KESTRANE_VERSION_STRING  the dotted text, "0.1.0.0"
//
// Plain macros only: any language mode and any compiler may include this header, so that a program
// can test the version before it includes anything else of Kestrane's.
#pragma once

#define KESTRANE_VERSION_MAJOR 0
#define KESTRANE_VERSION_MINOR 1
#define KESTRANE_VERSION_PATCH 0
#define KESTRANE_VERSION_TWEAK 0

#define KESTRANE_VERSION                                               \
  (KESTRANE_VERSION_MAJOR * 1000000 + KESTRANE_VERSION_MINOR * 10000 + \
   KESTRANE_VERSION_PATCH * 100 + KESTRANE_VERSION_TWEAK)

#define KESTRANE_VERSION_STRING "0.1.0.0"
