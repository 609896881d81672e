// A plugin as a program loads it with dlopen: built with hidden visibility, on libkestrane or
// carrying the static kernel, so that it has its own copies of the headers' inline variables (and,
// carrying the static kernel, its own copy of the runtime). Its one exported symbol, `plugin`,
// hands out what it does to the program's handles and cells.
#pragma once

#include <kestrane/PropositionalLogic.hpp>

namespace kestrane_plugin {

using PropositionalLogic::Fn;
using PropositionalLogic::Lazy;
using PropositionalLogic::Proposition;

using Constant = Fn<Proposition<int>, int>;

struct Operations {
  // What the plugin does to handles that the program owns.
  void (*assign_empty_cell)(Lazy<int>& cell);      // cell = Lazy<int>()
  void (*move_from_cell)(Lazy<int>& cell);         // takes the cell and drops it
  void (*assign_empty_function)(Fn<int, int>& f);  // f = Fn<int, int>()
  void (*move_from_function)(Fn<int, int>& f);     // takes the function and drops it
  void (*assign_constant)(Constant& f);            // f = derive
  // Forces a chain of `length` deferred cells made by the plugin, each one more than the one it
  // forces, on the calling thread; returns the last value (length).
  long (*force_chain)(long length);
};

}  // namespace kestrane_plugin

// The name dlsym finds: a function returning the plugin's operations.
#define KESTRANE_PLUGIN_ENTRY "kestrane_plugin_operations"
extern "C" __attribute__((visibility("default"))) const kestrane_plugin::Operations*
kestrane_plugin_operations();
