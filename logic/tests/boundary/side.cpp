// The operations of one side (see side.hpp); KESTRANE_BOUNDARY_SIDE names the side this object
// is.
#include "side.hpp"

#include <memory>
#include <utility>

namespace kestrane_boundary {
namespace {

using namespace PropositionalLogic;

// Adds one to the caller's counter when destroyed, so the int must outlive the handle. Copying is
// deleted because a second object would count twice.
struct CountsDestruction {
  explicit CountsDestruction(int* counter) noexcept : destroyed(counter) {}
  CountsDestruction(const CountsDestruction&) = delete;
  CountsDestruction& operator=(const CountsDestruction&) = delete;
  ~CountsDestruction() { ++*destroyed; }
  int* destroyed;
};

// Returns the message, or an empty string if the use succeeds; exceptions of other types pass
// through.
template <class Handle, class Use>
std::string error_of(const Handle& handle, Use use) {
  try {
    use(handle);
  } catch (const empty_handle_error& error) {
    return error.what();
  }
  return {};
}

Side make_side(const char* name) {
  // The initializers are positional and must follow the field order of Side. Swapping two of the
  // same type, such as the empty and moved-from makers, would still compile.
  return Side{
      name,
      [] { return Fn<int, int>(); },
      [] {
        Fn<int, int> source([](const Lazy<int>& x) { return x.force(); });
        Fn<int, int> taken = std::move(source);
        // The first move emptied source, so this returns a handle built from a moved-from one,
        // while taken releases the function.
        return Fn<int, int>(std::move(source));
      },
      [] { return Lazy<int>(); },
      [] {
        Lazy<int> source = Lazy<int>::evaluated(1);
        Lazy<int> taken = std::move(source);
        return Lazy<int>(std::move(source));
      },
      []() -> Constant { return derive; },
      [](int* destroyed) {
        // The closure holds its witness through a shared_ptr, so copies of the closure share it
        // and the counter rises once, with the last.
        return Fn<int, int>([witness = std::make_shared<CountsDestruction>(destroyed)](
                                const Lazy<int>& x) { return x.force(); });
      },
      [](int value, int* destroyed) {
        return Lazy<int>::deferred(
            [value, witness = std::make_shared<CountsDestruction>(destroyed)] { return value; });
      },
      [](Fn<int, int>* out) { *out = Fn<int, int>(); },
      [](Lazy<int>* out) { *out = Lazy<int>(); },
      [](Fn<int, int>& from) { Fn<int, int> taken = std::move(from); },
      [](Lazy<int>& from) { Lazy<int> taken = std::move(from); },
      [](const Constant& constant, int copies) {
        for (int i = 0; i < copies; ++i) {
          Constant copy = constant;
          Constant moved = std::move(copy);
          // Refills the moved-from copy, so each pass drops two handles to the constant.
          copy = moved;
        }
      },
      [](const Fn<int, int>& f) { return f.empty(); },
      [](const Lazy<int>& cell) { return cell.empty(); },
      [](const Fn<int, int>& f) {
        return error_of(f, [](const Fn<int, int>& g) { (void)g(Lazy<int>::evaluated(0)); });
      },
      [](const Lazy<int>& cell) {
        return error_of(cell, [](const Lazy<int>& c) { (void)c.force(); });
      },
  };
}

}  // namespace

Side KESTRANE_BOUNDARY_SIDE() {
// Two levels let the argument expand first: program_side gives "program_side", where # alone would
// give "KESTRANE_BOUNDARY_SIDE".
#define KESTRANE_STRINGIFY_(name) #name
#define KESTRANE_STRINGIFY(name) KESTRANE_STRINGIFY_(name)
  return make_side(KESTRANE_STRINGIFY(KESTRANE_BOUNDARY_SIDE));
}

}  // namespace kestrane_boundary
