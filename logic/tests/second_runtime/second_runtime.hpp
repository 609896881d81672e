// A second copy of the runtime in the process, as a plugin linked with the static kestrane-logic
// brings one: a shared object built from this directory, whose copy of the runtime is hidden
// inside it. The test program links libkestrane, so each operation below works through the other
// copy than the program's own.
#pragma once

#include <kestrane/logic/lazy.hpp>

#include <cstdint>
#include <functional>

#define KESTRANE_SECOND_RUNTIME_API __attribute__((visibility("default")))

namespace second_runtime {

// Forces cell with the plugin's copy of the runtime and returns its value.
KESTRANE_SECOND_RUNTIME_API int force(const PropositionalLogic::Lazy<int>& cell);

// A deferred cell made by the plugin, whose computation calls `computation`.
KESTRANE_SECOND_RUNTIME_API PropositionalLogic::Lazy<int> deferred(
    std::function<int()> computation);

// Whether the thread with this kernel thread id sleeps on a cell through the plugin's copy of the
// runtime.
KESTRANE_SECOND_RUNTIME_API bool sleeps_on_a_cell(std::uint64_t thread_id) noexcept;

}  // namespace second_runtime
