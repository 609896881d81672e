// One side of a shared-object boundary: what a test asks of the program and of each plugin about
// handles. side.cpp is compiled into the test program and into two plugins built with hidden
// visibility, one linked with libkestrane and one carrying the static kernel, so that each side
// makes its empty handles and constants from its own copies of the headers' inline variables.
#pragma once

#include <kestrane/PropositionalLogic.hpp>

#include <string>

namespace kestrane_boundary {

using PropositionalLogic::Fn;
using PropositionalLogic::Lazy;
using PropositionalLogic::Proposition;

using Constant = Fn<Proposition<int>, int>;

struct Side {
  const char* name;
  // Handles made on this side.
  Fn<int, int> (*empty_function)();       // default-constructed
  Fn<int, int> (*moved_from_function)();  // left behind by a move
  Lazy<int> (*empty_cell)();
  Lazy<int> (*moved_from_cell)();
  Constant (*constant)();                                // derive as a function value
  Fn<int, int> (*counted_function)(int* destroyed);      // its body counts its destruction
  Lazy<int> (*counted_cell)(int value, int* destroyed);  // its computation likewise
  // What this side does with handles that it is given.
  void (*assign_empty_function)(Fn<int, int>* out);  // *out = Fn<int, int>()
  void (*assign_empty_cell)(Lazy<int>* out);         // *out = Lazy<int>()
  void (*move_out_and_drop_function)(Fn<int, int>& from);
  void (*move_out_and_drop_cell)(Lazy<int>& from);
  void (*copy_and_drop_constant)(const Constant& constant, int copies);
  bool (*function_is_empty)(const Fn<int, int>& f);
  bool (*cell_is_empty)(const Lazy<int>& cell);
  // The message of the empty_handle_error that calling or forcing throws; empty if none.
  std::string (*call_error)(const Fn<int, int>& f);
  std::string (*force_error)(const Lazy<int>& cell);
};

#if defined(_WIN32)
#define KESTRANE_BOUNDARY_API __declspec(dllexport)
#else
#define KESTRANE_BOUNDARY_API __attribute__((visibility("default")))
#endif

KESTRANE_BOUNDARY_API Side program_side();
KESTRANE_BOUNDARY_API Side shared_plugin_side();  // a plugin on libkestrane
KESTRANE_BOUNDARY_API Side static_plugin_side();  // a plugin carrying the static kernel

}  // namespace kestrane_boundary
