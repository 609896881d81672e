// Random proof programs for differential testing.
//
// A generator builds evidence out of the library's theorems over premises of every kind
// (evaluated, deferred, failing, counting, shared between several consumers), and next to every
// real cell it builds the same cell in a small reference model: a plain call-by-need interpreter
// whose theorems follow the library's documented steps one by one. A program is a list of
// operations (forcing a cell, deriving a box, calling a function value, applying a theorem and
// then using its result); the runner performs them on the library, from one thread or several,
// and on the model, and compares
//   - what came out of every operation: the value, or which caller computation's failure came
//     out of which step, and that it is the very exception object that computation threw;
//   - how often every caller computation and function value ran;
//   - for every cell the generator built, whether it ended evaluated or deferred.
//
// The outcome of an operation, the run counts and the cells' states do not depend on the order
// in which threads interleave: programs are acyclic, a failing computation always fails, and a
// force that meets a failure has run the failing computation itself (waiters retry), so every
// force reaching a failing computation runs it once, whichever thread it is on. The model can
// therefore run the operations one after another and still predict a multi-threaded run exactly.
//
// The same generator serves the seeded tests (choices from a seed) and the fuzz target (choices
// from the fuzzer's bytes).
#pragma once

#include <kestrane/PropositionalLogic.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kestrane_test::differential {

using namespace PropositionalLogic;

// --- Choices
// ---------------------------------------------------------------------------------------

// Where the generator's decisions come from: a seeded pseudo-random sequence, or a fuzzer's bytes
// (read one at a time; past their end every decision is 0, so that every input is a program).
class Choices {
 public:
  explicit Choices(std::uint64_t seed) : state_(seed) {}
  Choices(const std::uint8_t* data, std::size_t size) : bytes_(data), size_(size) {}

  // A number in [0, bound).
  std::size_t below(std::size_t bound) {
    if (bound <= 1) return 0;
    if (bytes_ != nullptr) return position_ < size_ ? bytes_[position_++] % bound : 0;
    return static_cast<std::size_t>(next() % bound);
  }
  bool percent(std::size_t chance) { return below(100) < chance; }

 private:
  // splitmix64: the same sequence for a seed with every compiler and standard library.
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  }

  std::uint64_t state_ = 0;
  const std::uint8_t* bytes_ = nullptr;
  std::size_t size_ = 0;
  std::size_t position_ = 0;
};

// --- Sources of runs and failures
// ------------------------------------------------------------------

// The exception a failing caller computation throws: which computation, and a serial number
// that tells this throw from every other.
struct InjectedFailure : std::exception {
  InjectedFailure(int source, std::uint64_t serial) : source(source), serial(serial) {}
  const char* what() const noexcept override { return "injected failure"; }
  int source;
  std::uint64_t serial;
};

// What the model throws where the library should let an InjectedFailure out.
struct ModelFailure {
  int source;
};

// Every caller computation and function value of a program is a source: it counts its runs, in
// the library and in the model separately, and a failing one throws.
class Recorder {
 public:
  int new_source(std::string description) {
    descriptions_.push_back(std::move(description));
    real_runs_.emplace_back(0);
    model_runs_.push_back(0);
    return static_cast<int>(descriptions_.size()) - 1;
  }

  void count_real(int source) { real_runs_[static_cast<std::size_t>(source)].fetch_add(1); }
  void count_model(int source) { ++model_runs_[static_cast<std::size_t>(source)]; }

  // Throws a new InjectedFailure for source, remembering the address of the thrown object.
  [[noreturn]] void throw_real(int source) {
    const std::uint64_t serial = next_serial_.fetch_add(1);
    try {
      throw InjectedFailure(source, serial);
    } catch (const InjectedFailure& failure) {
      std::lock_guard lock(mutex_);
      thrown_at_[serial] = &failure;
      throw;
    }
  }

  // Whether failure is the very object that its source threw.
  bool is_original(const InjectedFailure& failure) const {
    std::lock_guard lock(mutex_);
    auto found = thrown_at_.find(failure.serial);
    return found != thrown_at_.end() && found->second == &failure;
  }

  std::size_t sources() const { return descriptions_.size(); }
  const std::string& description(int source) const {
    return descriptions_[static_cast<std::size_t>(source)];
  }
  int real_runs(int source) const { return real_runs_[static_cast<std::size_t>(source)].load(); }
  int model_runs(int source) const { return model_runs_[static_cast<std::size_t>(source)]; }

 private:
  std::vector<std::string> descriptions_;
  std::deque<std::atomic<int>> real_runs_;  // a deque: counters never move while threads count
  std::vector<int> model_runs_;
  std::atomic<std::uint64_t> next_serial_{0};
  mutable std::mutex mutex_;
  std::map<std::uint64_t, const InjectedFailure*> thrown_at_;
};

// --- The reference model
// ---------------------------------------------------------------------------

// Model values are untyped: the generator keeps the library's types, the model keeps only what
// the contracts say about the values. A cell is deferred (a computation) or evaluated (a value).
struct ModelCell;
using ModelRef = std::shared_ptr<ModelCell>;

struct ModelValue;
using ModelFunction = std::function<ModelValue(const ModelRef&)>;

struct ModelValue {
  int number = 0;                                 // an int
  std::shared_ptr<const ModelFunction> function;  // a function value
  std::vector<ModelRef> parts;  // Pair, Triple: components; Left, Right: payload; box: content
  bool right = false;           // Either: which alternative

  ModelValue call(const ModelRef& argument) const { return (*function)(argument); }
};

struct ModelCell {
  std::optional<ModelValue> value;
  std::function<ModelValue()> computation;

  // Runs the computation if the cell is deferred; a failure leaves it deferred, to run again.
  const ModelValue& force() {
    if (!value) {
      ModelValue result = computation();
      value = std::move(result);
      computation = nullptr;
    }
    return *value;
  }
};

namespace model {

inline ModelRef evaluated(ModelValue value) {
  auto cell = std::make_shared<ModelCell>();
  cell->value = std::move(value);
  return cell;
}
inline ModelRef deferred(std::function<ModelValue()> computation) {
  auto cell = std::make_shared<ModelCell>();
  cell->computation = std::move(computation);
  return cell;
}
inline ModelValue number(int n) { return ModelValue{n, nullptr, {}, false}; }
inline ModelValue function(ModelFunction body) {
  return ModelValue{0, std::make_shared<const ModelFunction>(std::move(body)), {}, false};
}
inline ModelValue composite(std::vector<ModelRef> parts) {
  return ModelValue{0, nullptr, std::move(parts), false};
}
inline ModelValue left(ModelRef payload) {
  return ModelValue{0, nullptr, {std::move(payload)}, false};
}
inline ModelValue right(ModelRef payload) {
  return ModelValue{0, nullptr, {std::move(payload)}, true};
}
inline ModelValue box(ModelRef content) { return composite({std::move(content)}); }

// Force f, call its function with x unforced.
inline ModelRef deferred_application(ModelRef f, ModelRef x) {
  return deferred([f, x] { return f->force().call(x); });
}

// derive, example3: force the box, then its content.
inline ModelValue derive(const ModelRef& box) {
  const ModelRef content = box->force().parts[0];
  return content->force();
}

// p: force x; y is never touched.
inline ModelValue p(const ModelRef& x, const ModelRef&) { return x->force(); }

// example1: force the first box, then the second; an evaluated pair of their content cells.
inline ModelValue example1(const ModelRef& x, const ModelRef& y) {
  const ModelRef first = x->force().parts[0];
  const ModelRef second = y->force().parts[0];
  return box(evaluated(composite({first, second})));
}

// example2 (function first) and exercise5 (function second): force the box and its pair; the
// content is the deferred application of the function component to the other one.
inline ModelValue modus_ponens(const ModelRef& argument, bool function_first) {
  const ModelRef content = argument->force().parts[0];
  const ModelValue pair = content->force();
  return function_first ? box(deferred_application(pair.parts[0], pair.parts[1]))
                        : box(deferred_application(pair.parts[1], pair.parts[0]));
}

// exercise1: force the box and its pair; H(z) builds E = f applied to z and calls g with E.
inline ModelValue exercise1(const ModelRef& argument) {
  const ModelRef content = argument->force().parts[0];
  const ModelValue pair = content->force();
  ModelRef f = pair.parts[0];
  ModelRef g = pair.parts[1];
  return box(evaluated(function([f, g](const ModelRef& z) {
    ModelRef e = deferred_application(f, z);
    return g->force().call(e);
  })));
}

// exercise6 / exercise2: force the box and its triple; D cases on the disjunction.
inline ModelValue exercise6(const ModelRef& argument) {
  const ModelRef content = argument->force().parts[0];
  const ModelValue triple = content->force();
  ModelRef e = triple.parts[0];
  ModelRef f = triple.parts[1];
  ModelRef g = triple.parts[2];
  return box(deferred([e, f, g] {
    const ModelValue cases = e->force();
    return cases.right ? g->force().call(cases.parts[0]) : f->force().call(cases.parts[0]);
  }));
}

// exercise4: force the box and its pair; D keeps the side and pairs the payload with c.
inline ModelValue exercise4(const ModelRef& argument) {
  const ModelRef content = argument->force().parts[0];
  const ModelValue pair = content->force();
  ModelRef e = pair.parts[0];
  ModelRef c = pair.parts[1];
  return box(deferred([e, c] {
    const ModelValue cases = e->force();
    ModelRef paired = evaluated(composite({cases.parts[0], c}));
    return cases.right ? right(paired) : left(paired);
  }));
}

// exercise3: force the box only; D forces the content, and for a Left the inner pair.
inline ModelValue exercise3(const ModelRef& argument) {
  ModelRef e = argument->force().parts[0];
  return box(deferred([e] {
    const ModelValue cases = e->force();
    if (cases.right) return composite({e, e});
    const ModelValue inner = cases.parts[0]->force();
    return composite({evaluated(left(inner.parts[0])), evaluated(left(inner.parts[1]))});
  }));
}

// exercise11: force the disjunction; a Left's refutation is forced and called with a (it cannot
// return); a Right's payload is forced and returned.
inline ModelValue exercise11(const ModelRef& disjunction, const ModelRef& premise) {
  const ModelValue cases = disjunction->force();
  if (!cases.right) return cases.parts[0]->force().call(premise);
  return cases.parts[0]->force();
}

// exercise7: an evaluated pair of the forward function and exercise11.
inline ModelValue exercise7(const ModelRef& capability) {
  ModelValue forward = function([capability](const ModelRef& y) {
    const ModelValue evidence = capability->force();
    if (!evidence.right) return right(deferred_application(y, evidence.parts[0]));
    return left(evidence.parts[0]);
  });
  ModelValue backward = function([](const ModelRef& e) {
    return function([e](const ModelRef& a) { return exercise11(e, a); });
  });
  return box(evaluated(composite({evaluated(std::move(forward)), evaluated(std::move(backward))})));
}

}  // namespace model

// --- Programs
// --------------------------------------------------------------------------------------

using IntFunction = Fn<int, int>;
using Refutation = Not<int>;
using IntEither = Either<int, int>;
using IntPair = Pair<int, int>;
using Material = Either<Refutation, int>;  // ¬A ∨ B, the disjunction of exercise11
using Excluded = Either<int, Refutation>;  // A ∨ ¬A, a capability's evidence

// A cell of the program, in the library and in the model.
template <class T>
struct Entry {
  Lazy<T> real;
  ModelRef model;
};

// What one step of an operation ended with: a value, or the failure of a source.
struct Outcome {
  int step = 0;  // which step of the operation ended it (for failures) or the last one
  bool failed = false;
  int value = 0;           // the value, or the failing source
  std::string unexpected;  // an exception the library should never have let out

  bool operator==(const Outcome&) const = default;
};

inline std::string describe(const Outcome& outcome) {
  std::ostringstream out;
  if (!outcome.unexpected.empty()) {
    out << "unexpected exception at step " << outcome.step << ": " << outcome.unexpected;
  } else if (outcome.failed) {
    out << "failure of source " << outcome.value << " out of step " << outcome.step;
  } else {
    out << "value " << outcome.value << " after step " << outcome.step;
  }
  return out.str();
}

// One operation: its steps on the library and on the model. Each side reports the step that is
// about to run through `step`, so that a failure names the step it came out of.
struct Operation {
  std::string description;
  std::function<int(int& step)> real;
  std::function<int(int& step)> model;
};

struct Program {
  std::unique_ptr<Recorder> recorder = std::make_unique<Recorder>();
  std::vector<Operation> operations;
  // Every cell the generator built: whether the library's cell is evaluated, and its model.
  std::vector<std::pair<std::function<bool()>, ModelRef>> cells;
  std::vector<std::string> cell_descriptions;
  int threads = 1;             // how many threads perform the operations
  std::vector<int> thread_of;  // the thread of each operation
};

// --- The generator
// ---------------------------------------------------------------------------------

class Generator {
 public:
  Generator(Choices& choices, Program& program)
      : choices_(choices), program_(program), recorder_(program.recorder.get()) {}

  // Fills the program with `count` operations over cells nested up to `depth` levels deep.
  void generate(int count, int depth) {
    for (int i = 0; i < count; ++i) program_.operations.push_back(operation(depth));
  }

 private:
  enum class Mode { evaluated, counted, failing };

  template <class T>
  using Pool = std::vector<Entry<T>>;

  Mode mode() {
    switch (choices_.below(4)) {
      case 0:
        return Mode::evaluated;
      case 1:
        return Mode::failing;
      default:
        return Mode::counted;
    }
  }

  int small_number() { return static_cast<int>(choices_.below(100)); }

  template <class T>
  Entry<T> track(Entry<T> entry, std::string description) {
    program_.cells.emplace_back([cell = entry.real] { return cell.is_evaluated(); }, entry.model);
    program_.cell_descriptions.push_back(std::move(description));
    return entry;
  }

  template <class T>
  Entry<T> reuse_or(Pool<T>& pool, const std::function<Entry<T>()>& make) {
    if (!pool.empty() && choices_.percent(30)) return pool[choices_.below(pool.size())];
    Entry<T> entry = make();
    pool.push_back(entry);
    return entry;
  }

  // A cell holding the value that build_real / build_model make from cells already built:
  // evaluated now, or a caller computation that counts its runs and yields the value, or one
  // that counts its runs and fails.
  template <class T>
  Entry<T> cell_of(const std::string& what, std::function<T()> build_real,
                   std::function<ModelValue()> build_model) {
    Recorder* recorder = recorder_;
    const Mode chosen = mode();
    if (chosen == Mode::evaluated) {
      return track(Entry<T>{Lazy<T>::evaluated(build_real()), model::evaluated(build_model())},
                   "evaluated " + what);
    }
    if (chosen == Mode::counted) {
      const int source = recorder->new_source("computation of " + what);
      return track(Entry<T>{Lazy<T>::deferred([recorder, source, build_real] {
                              recorder->count_real(source);
                              return build_real();
                            }),
                            model::deferred([recorder, source, build_model] {
                              recorder->count_model(source);
                              return build_model();
                            })},
                   "deferred " + what);
    }
    {
      const int source = recorder->new_source("failing computation of " + what);
      return track(Entry<T>{Lazy<T>::deferred([recorder, source]() -> T {
                              recorder->count_real(source);
                              recorder->throw_real(source);
                            }),
                            model::deferred([recorder, source]() -> ModelValue {
                              recorder->count_model(source);
                              throw ModelFailure{source};
                            })},
                   "failing " + what);
    }
  }

  // A caller computation that counts its runs and computes its value with the library's
  // operations (which may force, call and fail on the way).
  template <class T>
  Entry<T> computed(const std::string& what, std::function<T()> real,
                    std::function<ModelValue()> modelled) {
    Recorder* recorder = recorder_;
    const int source = recorder->new_source("computation of " + what);
    return track(Entry<T>{Lazy<T>::deferred([recorder, source, real] {
                            recorder->count_real(source);
                            return real();
                          }),
                          model::deferred([recorder, source, modelled] {
                            recorder->count_model(source);
                            return modelled();
                          })},
                 what);
  }

  // --- int ---

  Entry<int> integer(int depth) {
    return reuse_or<int>(integers_, [&] { return new_integer(depth); });
  }

  Entry<int> new_integer(int depth) {
    const int n = small_number();
    switch (depth <= 0 ? choices_.below(2) : choices_.below(13)) {
      case 0:
      case 1:
        return cell_of<int>(
            "int " + std::to_string(n), [n] { return n; }, [n] { return model::number(n); });
      case 2: {
        Entry<int> a = integer(depth - 1);
        Entry<int> b = integer(depth - 1);
        return computed<int>(
            "a + 2b", [a = a.real, b = b.real] { return a.force() + 2 * b.force(); },
            [a = a.model, b = b.model] {
              const int first = a->force().number;
              return model::number(first + 2 * b->force().number);
            });
      }
      case 3: {
        Entry<IntFunction> f = function(depth - 1);
        Entry<int> x = integer(depth - 1);
        return track(Entry<int>{deferred_application(f.real, x.real),
                                model::deferred_application(f.model, x.model)},
                     "deferred application");
      }
      case 4: {
        Entry<Proposition<int>> b = box(depth - 1);
        return computed<int>(
            "derive", [b = b.real] { return derive(b); },
            [b = b.model] { return model::derive(b); });
      }
      case 5: {
        Entry<int> x = integer(depth - 1);
        Entry<int> y = integer(depth - 1);
        if (choices_.percent(50)) {
          return computed<int>(
              "p(x, y)", [x = x.real, y = y.real] { return p(x, y); },
              [x = x.model, y = y.model] { return model::p(x, y); });
        }
        return computed<int>(
            "p(x) as a function value, called with y",
            [x = x.real, y = y.real] { return IntFunction(p(x))(y); },
            [x = x.model, y = y.model] { return model::p(x, y); });
      }
      case 6: {
        Entry<Material> e = material(depth - 1);
        Entry<int> a = integer(depth - 1);
        return computed<int>(
            "exercise11(e, a)", [e = e.real, a = a.real] { return exercise11(e, a); },
            [e = e.model, a = a.model] { return model::exercise11(e, a); });
      }
      case 7: {
        Entry<Proposition<int>> x = box(depth - 1);
        Entry<Proposition<int>> y = box(depth - 1);
        const bool second = choices_.percent(50);
        return computed<int>(
            second ? "second of derive(example1(x, y))" : "first of derive(example1(x, y))",
            [x = x.real, y = y.real, second] {
              const IntPair pair = derive(example1(x, y));
              return second ? pair.second().force() : pair.first().force();
            },
            [x = x.model, y = y.model, second] {
              const ModelValue pair = model::derive(model::evaluated(model::example1(x, y)));
              return pair.parts[second ? 1 : 0]->force();
            });
      }
      case 8: {
        Entry<Proposition<Pair<IntEither, int>>> b =
            boxed<Pair<IntEither, int>>(distribution_input_pools_, [this, depth] {
              return pair_of<IntEither, int>([&] { return either(depth - 1); },
                                             [&] { return integer(depth - 1); });
            });
        const bool second = choices_.percent(50);
        return computed<int>(
            "a component of derive(exercise4(box)), plus 1000 on the right",
            [b = b.real, second] {
              const Either<IntPair, IntPair> cases = derive(exercise4(b));
              const IntPair& pair = (cases.is_left() ? cases.left() : cases.right()).force();
              const int component = second ? pair.second().force() : pair.first().force();
              return component + (cases.is_right() ? 1000 : 0);
            },
            [b = b.model, second] {
              const ModelValue cases = model::derive(model::evaluated(model::exercise4(b)));
              const ModelValue pair = cases.parts[0]->force();
              const int component = pair.parts[second ? 1 : 0]->force().number;
              return model::number(component + (cases.right ? 1000 : 0));
            });
      }
      case 9: {
        Entry<Proposition<Either<IntPair, int>>> b =
            boxed<Either<IntPair, int>>(conjunction_input_pools_, [this, depth] {
              return either_of<IntPair, int>([&] { return pair(depth - 1); },
                                             [&] { return integer(depth - 1); });
            });
        const bool second = choices_.percent(50);
        return computed<int>(
            "a payload of derive(exercise3(box)), plus 1000 on the right",
            [b = b.real, second] {
              const Pair<IntEither, IntEither> pair = derive(exercise3(b));
              const IntEither& cases = (second ? pair.second() : pair.first()).force();
              return (cases.is_left() ? cases.left() : cases.right()).force() +
                     (cases.is_right() ? 1000 : 0);
            },
            [b = b.model, second] {
              const ModelValue pair = model::derive(model::evaluated(model::exercise3(b)));
              const ModelValue cases = pair.parts[second ? 1 : 0]->force();
              return model::number(cases.parts[0]->force().number + (cases.right ? 1000 : 0));
            });
      }
      case 10: {
        Entry<Excluded> evidence = excluded(depth - 1);
        Entry<IntFunction> y = function(depth - 1);
        Entry<int> a = integer(depth - 1);
        return computed<int>(
            "exercise11(forward of exercise7(capability) for y, a)",
            [evidence = evidence.real, y = y.real, a = a.real] {
              const auto equivalence = derive(exercise7<int>(Decidable<int>{evidence}));
              const auto material = evaluated(equivalence.first().force()(y));
              return equivalence.second().force()(material)(a);
            },
            [evidence = evidence.model, y = y.model, a = a.model] {
              const ModelValue equivalence =
                  model::derive(model::evaluated(model::exercise7(evidence)));
              const ModelRef material = model::evaluated(equivalence.parts[0]->force().call(y));
              return equivalence.parts[1]->force().call(material).call(a);
            });
      }
      case 11: {
        Entry<Excluded> evidence = excluded(depth - 1);
        return computed<int>(
            "lem(capability): the evidence, or -1 for a refutation",
            [evidence = evidence.real] {
              const Excluded cases = lem(Decidable<int>{evidence});
              return cases.is_left() ? cases.left().force() : -1;
            },
            [evidence = evidence.model] {
              const ModelValue cases = evidence->force();
              return cases.right ? model::number(-1) : cases.parts[0]->force();
            });
      }
      default: {
        Entry<Proposition<Pair<int, IntFunction>>> b = modus_ponens_input(depth - 1);
        return computed<int>(
            "derive(exercise5(box))", [b = b.real] { return derive(exercise5(b)); },
            [b = b.model] {
              return model::derive(model::evaluated(model::modus_ponens(b, false)));
            });
      }
    }
  }

  // --- function values ---

  Entry<IntFunction> function(int depth) {
    return reuse_or<IntFunction>(functions_, [&] { return new_function(depth); });
  }

  // A function value of the caller's, counting its calls: adds k to its argument, ignores its
  // argument, fails, or adds a captured cell to its argument (forcing the cell first).
  Entry<IntFunction> caller_function(int depth) {
    Recorder* recorder = recorder_;
    const int k = small_number();
    const std::size_t kind = choices_.below(depth > 0 ? 4 : 3);
    if (kind == 0) {
      const int source = recorder->new_source("function x + " + std::to_string(k));
      return cell_of<IntFunction>(
          "function x + " + std::to_string(k),
          [recorder, source, k] {
            return IntFunction([recorder, source, k](const Lazy<int>& x) {
              recorder->count_real(source);
              return x.force() + k;
            });
          },
          [recorder, source, k] {
            return model::function([recorder, source, k](const ModelRef& x) {
              recorder->count_model(source);
              return model::number(x->force().number + k);
            });
          });
    }
    if (kind == 1) {
      const int source = recorder->new_source("function ignoring x, yielding " + std::to_string(k));
      return cell_of<IntFunction>(
          "constant function " + std::to_string(k),
          [recorder, source, k] {
            return IntFunction([recorder, source, k](const Lazy<int>&) {
              recorder->count_real(source);
              return k;
            });
          },
          [recorder, source, k] {
            return model::function([recorder, source, k](const ModelRef&) {
              recorder->count_model(source);
              return model::number(k);
            });
          });
    }
    if (kind == 2) {
      const int source = recorder->new_source("failing function");
      return cell_of<IntFunction>(
          "failing function",
          [recorder, source] {
            return IntFunction([recorder, source](const Lazy<int>&) -> int {
              recorder->count_real(source);
              recorder->throw_real(source);
            });
          },
          [recorder, source] {
            return model::function([recorder, source](const ModelRef&) -> ModelValue {
              recorder->count_model(source);
              throw ModelFailure{source};
            });
          });
    }
    Entry<int> c = integer(depth - 1);
    const int source = recorder->new_source("function c + x");
    return cell_of<IntFunction>(
        "function c + x",
        [recorder, source, c = c.real] {
          return IntFunction([recorder, source, c](const Lazy<int>& x) {
            recorder->count_real(source);
            const int captured = c.force();
            return captured + x.force();
          });
        },
        [recorder, source, c = c.model] {
          return model::function([recorder, source, c](const ModelRef& x) {
            recorder->count_model(source);
            const int captured = c->force().number;
            return model::number(captured + x->force().number);
          });
        });
  }

  Entry<IntFunction> new_function(int depth) {
    switch (depth <= 0 ? 0 : choices_.below(6)) {
      case 0:
      case 1:
      case 2:
        return caller_function(depth);
      case 3: {
        Entry<Proposition<Pair<IntFunction, IntFunction>>> b =
            boxed<Pair<IntFunction, IntFunction>>(chain_input_pools_, [this, depth] {
              return pair_of<IntFunction, IntFunction>([&] { return function(depth - 1); },
                                                       [&] { return function(depth - 1); });
            });
        return computed<IntFunction>(
            "derive(exercise1(box))", [b = b.real] { return derive(exercise1(b)); },
            [b = b.model] { return model::derive(model::evaluated(model::exercise1(b))); });
      }
      case 4: {
        Entry<int> x = integer(depth - 1);
        return track(
            Entry<IntFunction>{evaluated(IntFunction(p(x.real))),
                               model::evaluated(model::function(
                                   [x = x.model](const ModelRef& y) { return model::p(x, y); }))},
            "p(x) as a function value");
      }
      default: {
        Entry<Material> e = material(depth - 1);
        return track(
            Entry<IntFunction>{evaluated(IntFunction(exercise11(e.real))),
                               model::evaluated(model::function([e = e.model](const ModelRef& a) {
                                 return model::exercise11(e, a);
                               }))},
            "exercise11(e) as a function value");
      }
    }
  }

  // A refutation of the caller's, counting its calls: fails at once, or forces its argument
  // first (whose own failure then comes out instead).
  Entry<Refutation> refutation() {
    Recorder* recorder = recorder_;
    const bool forces = choices_.percent(50);
    const int source = recorder->new_source(forces ? "refutation forcing x" : "refutation");
    return cell_of<Refutation>(
        "refutation",
        [recorder, source, forces] {
          return Refutation([recorder, source, forces](const Lazy<int>& x) -> Bottom {
            recorder->count_real(source);
            if (forces) (void)x.force();
            recorder->throw_real(source);
          });
        },
        [recorder, source, forces] {
          return model::function([recorder, source, forces](const ModelRef& x) -> ModelValue {
            recorder->count_model(source);
            if (forces) (void)x->force();
            throw ModelFailure{source};
          });
        });
  }

  // --- composites ---

  // The components are made one after the other, first then second, whatever the compiler's
  // order of evaluating arguments, so that a seed builds the same program everywhere.
  template <class A, class B, class MakeA, class MakeB>
  Entry<Pair<A, B>> pair_of(MakeA make_a, MakeB make_b) {
    const Entry<A> a = make_a();
    const Entry<B> b = make_b();
    return cell_of<Pair<A, B>>(
        "pair", [a = a.real, b = b.real] { return Pair<A, B>(a, b); },
        [a = a.model, b = b.model] {
          return model::composite({a, b});
        });
  }

  template <class A, class B, class MakeA, class MakeB>
  Entry<Either<A, B>> either_of(MakeA make_a, MakeB make_b) {
    const Entry<A> a = make_a();
    const Entry<B> b = make_b();
    if (choices_.percent(50)) {
      return cell_of<Either<A, B>>(
          "Left", [a = a.real] { return Either<A, B>(Left(a)); },
          [a = a.model] { return model::left(a); });
    }
    return cell_of<Either<A, B>>(
        "Right", [b = b.real] { return Either<A, B>(Right(b)); },
        [b = b.model] { return model::right(b); });
  }

  Entry<IntPair> pair(int depth) {
    return reuse_or<IntPair>(pairs_, [&] {
      return pair_of<int, int>([&] { return integer(depth); }, [&] { return integer(depth); });
    });
  }
  Entry<IntEither> either(int depth) {
    return reuse_or<IntEither>(eithers_, [&] {
      return either_of<int, int>([&] { return integer(depth); }, [&] { return integer(depth); });
    });
  }
  Entry<Material> material(int depth) {
    return reuse_or<Material>(materials_, [&] {
      return either_of<Refutation, int>([&] { return refutation(); },
                                        [&] { return integer(depth); });
    });
  }
  Entry<Excluded> excluded(int depth) {
    return reuse_or<Excluded>(capabilities_, [&] {
      return either_of<int, Refutation>([&] { return integer(depth); },
                                        [&] { return refutation(); });
    });
  }

  // A box cell (evaluated, counted or failing) around a content cell made by make_content.
  template <class T>
  Entry<Proposition<T>> boxed(Pool<Proposition<T>>& pool,
                              const std::function<Entry<T>()>& make_content) {
    return reuse_or<Proposition<T>>(pool, [&] {
      Entry<T> content = make_content();
      return cell_of<Proposition<T>>(
          "box", [c = content.real] { return Proof(c); },
          [c = content.model] { return model::box(c); });
    });
  }

  Entry<Proposition<Pair<int, IntFunction>>> modus_ponens_input(int depth) {
    return boxed<Pair<int, IntFunction>>(premise_first_pools_, [this, depth] {
      return pair_of<int, IntFunction>([&] { return integer(depth); },
                                       [&] { return function(depth); });
    });
  }
  Entry<Proposition<Pair<IntFunction, int>>> modus_ponens_input_function_first(int depth) {
    return boxed<Pair<IntFunction, int>>(function_first_pools_, [this, depth] {
      return pair_of<IntFunction, int>([&] { return function(depth); },
                                       [&] { return integer(depth); });
    });
  }
  Entry<Proposition<Triple<IntEither, IntFunction, IntFunction>>> cases_input(int depth) {
    return boxed<Triple<IntEither, IntFunction, IntFunction>>(cases_pools_, [this, depth] {
      Entry<IntEither> e = either(depth);
      Entry<IntFunction> f = function(depth);
      Entry<IntFunction> g = function(depth);
      return cell_of<Triple<IntEither, IntFunction, IntFunction>>(
          "triple",
          [e = e.real, f = f.real, g = g.real] {
            return Triple<IntEither, IntFunction, IntFunction>(e, f, g);
          },
          [e = e.model, f = f.model, g = g.model] {
            return model::composite({e, f, g});
          });
    });
  }

  // --- boxes of int ---

  Entry<Proposition<int>> box(int depth) {
    return reuse_or<Proposition<int>>(boxes_, [&] { return new_box(depth); });
  }

  Entry<Proposition<int>> new_box(int depth) {
    switch (depth <= 0 ? 0 : choices_.below(5)) {
      case 0:
      case 1: {
        Entry<int> content = integer(depth - 1);
        return cell_of<Proposition<int>>(
            "box", [c = content.real] { return Proof(c); },
            [c = content.model] { return model::box(c); });
      }
      case 2: {
        auto b = modus_ponens_input(depth - 1);
        return computed<Proposition<int>>(
            "exercise5(box)", [b = b.real] { return exercise5(b); },
            [b = b.model] { return model::modus_ponens(b, false); });
      }
      case 3: {
        auto b = modus_ponens_input_function_first(depth - 1);
        return computed<Proposition<int>>(
            "example2(box)", [b = b.real] { return example2(b); },
            [b = b.model] { return model::modus_ponens(b, true); });
      }
      default: {
        auto b = cases_input(depth - 1);
        const bool second_name = choices_.percent(50);
        return computed<Proposition<int>>(
            second_name ? "exercise2(box)" : "exercise6(box)",
            [b = b.real, second_name] { return second_name ? exercise2(b) : exercise6(b); },
            [b = b.model] { return model::exercise6(b); });
      }
    }
  }

  // --- operations ---

  // Applies a theorem to its box at once (step 1: the theorem call), then unwraps the result
  // (step 2), so that a failure shows which of the two it came out of.
  template <class Input>
  Operation theorem_then_derive(const std::string& name, const Entry<Input>& input,
                                std::function<Proposition<int>(const Lazy<Input>&)> theorem,
                                std::function<ModelValue(const ModelRef&)> modelled) {
    return Operation{name + " then derive",
                     [input = input.real, theorem](int& step) {
                       step = 1;
                       const Proposition<int> result = theorem(input);
                       step = 2;
                       return derive(result);
                     },
                     [input = input.model, modelled](int& step) {
                       step = 1;
                       const ModelRef result = model::evaluated(modelled(input));
                       step = 2;
                       return model::derive(result).number;
                     }};
  }

  Operation operation(int depth) {
    switch (choices_.below(7)) {
      case 0:
      case 1: {
        Entry<int> x = integer(depth);
        return Operation{"force",
                         [x = x.real](int& step) {
                           step = 1;
                           return x.force();
                         },
                         [x = x.model](int& step) {
                           step = 1;
                           return x->force().number;
                         }};
      }
      case 2: {
        Entry<Proposition<int>> b = box(depth);
        return Operation{"derive",
                         [b = b.real](int& step) {
                           step = 1;
                           return derive(b);
                         },
                         [b = b.model](int& step) {
                           step = 1;
                           return model::derive(b).number;
                         }};
      }
      case 3: {
        Entry<IntFunction> f = function(depth);
        Entry<int> x = integer(depth);
        return Operation{"call",
                         [f = f.real, x = x.real](int& step) {
                           step = 1;
                           const IntFunction& called = f.force();
                           step = 2;
                           return called(x);
                         },
                         [f = f.model, x = x.model](int& step) {
                           step = 1;
                           const ModelValue called = f->force();
                           step = 2;
                           return called.call(x).number;
                         }};
      }
      case 4:
        return theorem_then_derive<Proposition<Pair<int, IntFunction>>>(
            "exercise5", modus_ponens_input(depth), [](const auto& b) { return exercise5(b); },
            [](const ModelRef& b) { return model::modus_ponens(b, false); });
      case 5:
        return theorem_then_derive<Proposition<Pair<IntFunction, int>>>(
            "example2", modus_ponens_input_function_first(depth),
            [](const auto& b) { return example2(b); },
            [](const ModelRef& b) { return model::modus_ponens(b, true); });
      default:
        return theorem_then_derive<Proposition<Triple<IntEither, IntFunction, IntFunction>>>(
            "exercise6", cases_input(depth), [](const auto& b) { return exercise6(b); },
            [](const ModelRef& b) { return model::exercise6(b); });
    }
  }

  Choices& choices_;
  Program& program_;
  Recorder* recorder_;
  Pool<int> integers_;
  Pool<IntFunction> functions_;
  Pool<Proposition<int>> boxes_;
  Pool<IntPair> pairs_;
  Pool<IntEither> eithers_;
  Pool<Material> materials_;
  Pool<Excluded> capabilities_;
  Pool<Proposition<Pair<int, IntFunction>>> premise_first_pools_;
  Pool<Proposition<Pair<IntFunction, int>>> function_first_pools_;
  Pool<Proposition<Pair<IntFunction, IntFunction>>> chain_input_pools_;
  Pool<Proposition<Triple<IntEither, IntFunction, IntFunction>>> cases_pools_;
  Pool<Proposition<Pair<IntEither, int>>> distribution_input_pools_;
  Pool<Proposition<Either<IntPair, int>>> conjunction_input_pools_;
};

// --- Running a program
// -----------------------------------------------------------------------------

// Builds a program from choices: 1 to 8 operations over cells up to 3 levels deep, performed by
// one thread or (when `threads_allowed`) by two or three.
inline Program generate(Choices& choices, bool threads_allowed) {
  Program program;
  Generator generator(choices, program);
  const int count = 1 + static_cast<int>(choices.below(8));
  const int depth = 1 + static_cast<int>(choices.below(3));
  generator.generate(count, depth);
  program.threads = threads_allowed ? 1 + static_cast<int>(choices.below(3)) : 1;
  for (std::size_t i = 0; i < program.operations.size(); ++i) {
    program.thread_of.push_back(
        static_cast<int>(choices.below(static_cast<std::size_t>(program.threads))));
  }
  return program;
}

// Performs one operation on the library: its value, or the failure that came out and of which
// step; an InjectedFailure that is not the object its source threw is reported as unexpected.
inline Outcome perform_real(const Operation& operation, const Recorder& recorder) {
  Outcome outcome;
  try {
    outcome.value = operation.real(outcome.step);
  } catch (const InjectedFailure& failure) {
    outcome.failed = true;
    outcome.value = failure.source;
    if (!recorder.is_original(failure)) outcome.unexpected = "a copy of the thrown failure";
  } catch (const std::exception& error) {
    outcome.failed = true;
    outcome.unexpected = error.what();
  } catch (...) {
    outcome.failed = true;
    outcome.unexpected = "an exception of unknown type";
  }
  return outcome;
}

inline Outcome perform_model(const Operation& operation) {
  Outcome outcome;
  try {
    outcome.value = operation.model(outcome.step);
  } catch (const ModelFailure& failure) {
    outcome.failed = true;
    outcome.value = failure.source;
  }
  return outcome;
}

// Runs the program on the library (on its threads) and on the model; returns every difference,
// described, or nothing when the library behaved exactly as the model predicts.
inline std::vector<std::string> run(Program& program) {
  std::vector<std::string> differences;
  const std::size_t count = program.operations.size();
  std::vector<Outcome> real(count);
  if (program.threads == 1) {
    for (std::size_t i = 0; i < count; ++i)
      real[i] = perform_real(program.operations[i], *program.recorder);
  } else {
    std::vector<std::thread> threads;
    for (int t = 0; t < program.threads; ++t) {
      threads.emplace_back([&, t] {
        for (std::size_t i = 0; i < count; ++i) {
          if (program.thread_of[i] == t)
            real[i] = perform_real(program.operations[i], *program.recorder);
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  for (std::size_t i = 0; i < count; ++i) {
    const Outcome expected = perform_model(program.operations[i]);
    if (real[i] != expected) {
      differences.push_back("operation " + std::to_string(i) + " (" +
                            program.operations[i].description + ", thread " +
                            std::to_string(program.thread_of[i]) + "): expected " +
                            describe(expected) + ", got " + describe(real[i]));
    }
  }
  const Recorder& recorder = *program.recorder;
  for (int source = 0; source < static_cast<int>(recorder.sources()); ++source) {
    if (recorder.real_runs(source) != recorder.model_runs(source)) {
      differences.push_back("source " + std::to_string(source) + " (" +
                            recorder.description(source) + ") ran " +
                            std::to_string(recorder.real_runs(source)) + " times, expected " +
                            std::to_string(recorder.model_runs(source)));
    }
  }
  for (std::size_t c = 0; c < program.cells.size(); ++c) {
    const bool real_evaluated = program.cells[c].first();
    const bool model_evaluated = program.cells[c].second->value.has_value();
    if (real_evaluated != model_evaluated) {
      differences.push_back("cell " + std::to_string(c) + " (" + program.cell_descriptions[c] +
                            ") is " + (real_evaluated ? "evaluated" : "deferred") + ", expected " +
                            (model_evaluated ? "evaluated" : "deferred"));
    }
  }
  return differences;
}

}  // namespace kestrane_test::differential
