// Plugins that a program loads with dlopen and unloads with dlclose, built with hidden visibility,
// on libkestrane or carrying the static kernel (plugin/). What a plugin leaves in the program's
// handles, empty handles and library constants, stays valid after the plugin is gone; and many
// plugins carrying the static kernel load side by side, each forcing cells with its own copy of
// the runtime.
#include "plugin/plugin.hpp"

#include <kestrane/PropositionalLogic.hpp>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace PropositionalLogic;
using kestrane_plugin::Constant;
using kestrane_plugin::Operations;

// A plugin loaded for the lifetime of this object, or until unload().
class LoadedPlugin {
 public:
  explicit LoadedPlugin(const std::string& file)
      : file_(file), library_(dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
  LoadedPlugin(const LoadedPlugin&) = delete;
  LoadedPlugin& operator=(const LoadedPlugin&) = delete;
  ~LoadedPlugin() { unload(); }

  // Whether dlopen succeeded; otherwise why not.
  testing::AssertionResult loaded() const {
    if (library_ != nullptr) return testing::AssertionSuccess();
    return testing::AssertionFailure() << file_ << ": " << dlerror();
  }
  const Operations& operations() const {
    using Entry = const Operations* (*)();
    return *reinterpret_cast<Entry>(dlsym(library_, KESTRANE_PLUGIN_ENTRY))();
  }
  void unload() {
    if (library_ != nullptr) {
      ASSERT_EQ(dlclose(library_), 0) << dlerror();
      library_ = nullptr;
    }
  }
  // Whether the loader has unmapped the plugin, after unload(): nothing of it may be read any
  // more. (A plugin whose runtime the calling thread has used stays mapped until the thread ends,
  // for the runtime's thread-local destructors.)
  bool unmapped() const { return dlopen(file_.c_str(), RTLD_NOW | RTLD_NOLOAD) == nullptr; }

 private:
  std::string file_;
  void* library_;
};

std::string plugin_file(const std::string& name) {
  return std::string(KESTRANE_PLUGIN_DIRECTORY) + "/lib" + name + ".so";
}

std::string force_error(const Lazy<int>& cell) {
  try {
    (void)cell.force();
  } catch (const empty_handle_error& error) {
    return error.what();
  }
  return "no empty_handle_error";
}

// --- What a plugin leaves in the program's handles -----------------------------------------------

class UnloadedPlugin : public testing::TestWithParam<const char*> {
 protected:
  LoadedPlugin plugin{plugin_file(GetParam())};
};

// Cells that the plugin emptied (by assignment, by moving from them) are empty handles of the
// program's after the plugin is gone: they say so, forcing them reports how they became empty, and
// they can be copied, moved, assigned and dropped.
TEST_P(UnloadedPlugin, CellsItEmptiedStayEmptyHandles) {
  ASSERT_TRUE(plugin.loaded());
  Lazy<int> assigned = evaluated(1);
  Lazy<int> moved_from = evaluated(2);
  plugin.operations().assign_empty_cell(assigned);
  plugin.operations().move_from_cell(moved_from);
  plugin.unload();
  ASSERT_TRUE(plugin.unmapped());

  EXPECT_TRUE(assigned.empty());
  EXPECT_TRUE(moved_from.empty());
  EXPECT_FALSE(assigned.is_evaluated());
  EXPECT_EQ(force_error(assigned),
            "PropositionalLogic: forced an empty Lazy<int> handle (default-constructed: assign a "
            "cell to it before use)");
  EXPECT_EQ(force_error(moved_from),
            "PropositionalLogic: forced an empty Lazy<int> handle (moved from)");
  Lazy<int> copy = assigned;
  Lazy<int> taken = std::move(moved_from);
  EXPECT_TRUE(copy.empty());
  EXPECT_TRUE(taken.empty());
  EXPECT_TRUE(moved_from.empty());
  assigned = evaluated(3);
  moved_from = taken;
  EXPECT_EQ(assigned.force(), 3);
  EXPECT_TRUE(moved_from.empty());
}

// Function values likewise, emptied or set to a library constant: the constant keeps its name and
// stays a constant, never counted or destroyed.
TEST_P(UnloadedPlugin, FunctionsItEmptiedOrSetToAConstantStayWhatItLeft) {
  ASSERT_TRUE(plugin.loaded());
  Fn<int, int> assigned([](const Lazy<int>& x) { return x.force(); });
  Fn<int, int> moved_from([](const Lazy<int>& x) { return x.force() + 1; });
  Constant constant([](const Lazy<Proposition<int>>&) { return 0; });
  plugin.operations().assign_empty_function(assigned);
  plugin.operations().move_from_function(moved_from);
  plugin.operations().assign_constant(constant);
  plugin.unload();
  ASSERT_TRUE(plugin.unmapped());

  EXPECT_TRUE(assigned.empty());
  EXPECT_TRUE(moved_from.empty());
  EXPECT_FALSE(constant.empty());
  EXPECT_EQ(constant.constant_name(), "derive");
  for (int i = 0; i < 100; ++i) {
    Constant copy = constant;
    Constant taken = std::move(copy);
    copy = taken;
    EXPECT_TRUE(copy.same_function(constant));
  }
  Fn<int, int> copy = assigned;
  Fn<int, int> taken = std::move(moved_from);
  EXPECT_TRUE(copy.empty());
  EXPECT_TRUE(taken.empty());
  assigned = Fn<int, int>([](const Lazy<int>& x) { return x.force() * 2; });
  moved_from = taken;
  constant = derive;
  EXPECT_EQ(assigned(evaluated(4)), 8);
  EXPECT_TRUE(moved_from.empty());
  EXPECT_EQ(constant(evaluated(Proof(evaluated(5)))), 5);
}

// Loaded and unloaded again and again, the plugin leaves each time handles that stay valid.
TEST_P(UnloadedPlugin, HandlesFromEveryLoadStayValid) {
  plugin.unload();
  std::vector<Lazy<int>> cells;
  std::vector<Constant> constants;
  for (int load = 0; load < 5; ++load) {
    LoadedPlugin again(plugin_file(GetParam()));
    ASSERT_TRUE(again.loaded());
    cells.push_back(evaluated(load));
    again.operations().move_from_cell(cells.back());
    constants.emplace_back([](const Lazy<Proposition<int>>&) { return 0; });
    again.operations().assign_constant(constants.back());
    again.unload();
    ASSERT_TRUE(again.unmapped());
  }
  for (const Lazy<int>& cell : cells) {
    EXPECT_EQ(force_error(cell),
              "PropositionalLogic: forced an empty Lazy<int> handle (moved from)");
  }
  for (const Constant& constant : constants) EXPECT_EQ(constant.constant_name(), "derive");
}

INSTANTIATE_TEST_SUITE_P(Plugins, UnloadedPlugin,
                         testing::Values("kestrane-plugin-on-shared-library",
                                         "kestrane-plugin-with-static-kernel"),
                         [](const auto& info) {
                           return std::string(info.param).find("static") != std::string::npos
                                      ? "WithStaticKernel"
                                      : "OnSharedLibrary";
                         });

// --- The runtime's immortal nodes ----------------------------------------------------------------

// Every object asks the runtime for the sentinels of empty cells once, by type and cause: threads
// that ask at once, as the program and plugins on libkestrane may, all get the one node, whose
// report names the type and the cause.
TEST(ImmortalNodes, ThreadsAskingAtOnceGetOneSentinelPerTypeAndCause) {
  constexpr int threads = 8;
  for (int round = 0; round < 20; ++round) {
    const std::string type = "ImmortalNodesRound" + std::to_string(round);
    std::vector<const detail::Node*> made_empty(threads);
    std::vector<const detail::Node*> moved_from(threads);
    std::latch start(threads);
    std::vector<std::thread> askers;
    for (int i = 0; i < threads; ++i) {
      askers.emplace_back([&, i] {
        start.arrive_and_wait();
        made_empty[i] = &detail::empty_cell_sentinel(detail::EmptyCause::default_constructed, type);
        moved_from[i] = &detail::empty_cell_sentinel(detail::EmptyCause::moved_from, type);
      });
    }
    for (std::thread& asker : askers) asker.join();
    EXPECT_EQ(made_empty, std::vector<const detail::Node*>(threads, made_empty[0]));
    EXPECT_EQ(moved_from, std::vector<const detail::Node*>(threads, moved_from[0]));
    EXPECT_NE(made_empty[0], moved_from[0]);
    const auto& sentinel = *reinterpret_cast<const detail::EmptyCell*>(moved_from[0]);
    EXPECT_EQ(sentinel.what.first_type, type);
    EXPECT_NE(sentinel.what.first_type.data(), type.data());
    EXPECT_EQ(sentinel.what.cause, detail::EmptyCause::moved_from);
  }
}

// --- Many plugins carrying the static kernel ---------------------------------------------------

// Each plugin carries its own copy of the runtime and its thread-local state. All of them load
// into one process at once, and each forces a chain of its own cells on a thread that existed
// before they were loaded, on the main thread and on new threads.
TEST(ManyPlugins, PluginsCarryingTheStaticKernelLoadSideBySideAndForce) {
  // Deep enough to need the native runtime's stack segments; the portable runtime's depth is the
  // thread's stack, which a Debug build's frames fill long before.
  constexpr long chain = KESTRANE_RUNTIME_PORTABLE ? 1'000 : 20'000;
  std::latch loaded(1);
  std::vector<std::unique_ptr<LoadedPlugin>> plugins;
  std::vector<long> from_earlier_thread;
  std::thread earlier([&] {
    loaded.wait();
    for (const auto& plugin : plugins) {
      from_earlier_thread.push_back(plugin->operations().force_chain(chain));
    }
  });
  for (int i = 1; i <= KESTRANE_STATIC_PLUGINS; ++i) {
    plugins.push_back(std::make_unique<LoadedPlugin>(
        plugin_file("kestrane-plugin-with-static-kernel-" + std::to_string(i))));
    EXPECT_TRUE(plugins.back()->loaded());
  }
  bool all_loaded = true;
  for (const auto& plugin : plugins) all_loaded = all_loaded && plugin->loaded();
  if (!all_loaded) plugins.clear();
  loaded.count_down();
  earlier.join();
  ASSERT_TRUE(all_loaded);

  for (const auto& plugin : plugins) {
    EXPECT_EQ(plugin->operations().force_chain(chain), chain);
    long on_new_thread = 0;
    std::thread([&] { on_new_thread = plugin->operations().force_chain(chain); }).join();
    EXPECT_EQ(on_new_thread, chain);
  }
  EXPECT_EQ(from_earlier_thread, std::vector<long>(plugins.size(), chain));
}

}  // namespace
