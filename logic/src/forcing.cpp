// Forcing a cell that is not found evaluated: claiming it, running its computation, publishing the
// outcome, or waiting for the thread that runs it, with detection of cyclic waits.
//
// The control word (detail/runtime.hpp) holds the handle count in its high half and the state in
// its low half, which is also the futex word that waiters sleep on. States (encoding pinned in
// control_word.hpp):
//
//   state            encoding                  meaning
//   deferred         0                         holds its computation
//   evaluated        1                         holds its value; final
//   empty            3                         only ever the state of the empty handle's sentinel
//   running(t)       t << 2                    the thread whose kernel id is t runs the computation
//   running(t)+wait  t << 2 | 2                ... and someone sleeps on the word
//
// Transitions, each performed in this file and only here:
//
//   from          to              by                 when
//   deferred      running(me)     claim (CAS)        a thread forces the cell
//   running(me)   evaluated       publish            the computation yielded; its value is stored
//   running(me)   deferred        publish            the computation threw; it stays for a retry
//   running(t)    running(t)+w    wait (CAS)         another thread is about to sleep on the word
//   running(t)[+w] running(me)[+w] take over (CAS)   in a child of fork, t is no thread of it
//   running(p)[+w] running(c)[+w] fork, in the child the forking thread's cells: p its id in the
//                                                    parent, c its id in the child
//
// Only the owner leaves running, and it wakes the sleepers when the waiters bit is set. Kernel
// thread ids are never 0, so no running state reads as deferred, evaluated or empty.
//
// Owners are named by the kernel's thread id, which every copy of the runtime in the process
// sees alike (a plugin linked with the static library beside a program linked with the shared
// one): a thread that waits through one copy for a cell that another thread computes through the
// other copy just waits, and a computation that forces its own cell through either copy meets
// itself as the owner.
//
// The wait-for graph records, for each thread that sleeps on a cell, that cell: a thread enters
// it just before it sleeps and leaves it when it wakes, so no entry outlives its thread. A thread
// about to sleep walks cell -> owner -> the cell the owner sleeps on -> ... and throws
// cyclic_force_error instead of sleeping when the walk comes back to itself. Only threads about to
// sleep touch the graph, under one mutex (graph_mutex; clang checks that its data is touched only
// with it held): the evaluated path and the claiming path never do. Each copy of the runtime has a
// graph of its own, so a cycle whose waits go through both copies is not seen by either: like any
// cycle of locks, it deadlocks.
//
// fork: in the child only the forking thread lives. Its own running cells (the chain `running`
// in its record) are re-owned under its new id, so that they stay its own. A cell that another
// thread was running has no one left to finish it: the first thread of the child that would
// sleep on it finds that the owner is not a thread of the process, takes the cell over and runs
// its computation afresh, as after a failure. The graph's mutex is held across fork, and the
// graph emptied in the child. Owners are told apart by id alone: should the kernel hand the id of
// a thread that vanished at the fork to a new thread of the child while the child still has a
// cell of the vanished thread running, that cell would be taken for the new thread's. Only
// fork() runs the handlers; a child of vfork, clone or _Fork must only exec or exit.
#include "control_word.hpp"
#include "platform.hpp"
#include "thread_state.hpp"

#include <kestrane/logic/lazy.hpp>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <type_traits>

namespace PropositionalLogic {

cyclic_force_error::cyclic_force_error()
    : std::logic_error(
          "PropositionalLogic: cyclic force: a cell was forced while its own computation was "
          "running on the forcing thread, or on threads waiting on each other in a cycle") {}

empty_handle_error::empty_handle_error(const char* what) : std::logic_error(what) {}

namespace detail {

void throw_empty_handle(const EmptyHandle& what) {
  std::string message = "PropositionalLogic: ";
  if (what.kind == EmptyKind::cell) {
    message.append("forced an empty Lazy<").append(what.first_type).append(">");
  } else {
    message.append("called an empty Fn<").append(what.first_type).append(", ");
    message.append(what.second_type).append(">");
  }
  if (what.cause == EmptyCause::moved_from) {
    message.append(" handle (moved from)");
  } else {
    message.append(" handle (default-constructed: assign ");
    message.append(what.kind == EmptyKind::cell ? "a cell" : "a function value");
    message.append(" to it before use)");
  }
  throw empty_handle_error(message.c_str());
}

namespace {

std::uint32_t state_of(std::uint64_t word) noexcept {
  const auto state = static_cast<std::uint32_t>(word);
  assert(is_known(state) && "a cell's control word holds no state that the machine knows");
  return state;
}

std::uint32_t* state_word(Node* node) noexcept {
  // The low half of the control word: changes to the handle count never wake a sleeper.
  return reinterpret_cast<std::uint32_t*>(&node->control);
}

// The word with its state replaced by `state`.
constexpr std::uint64_t with_state(std::uint64_t word, std::uint32_t state) noexcept {
  return (word & ~state_mask) | state;
}

// --- The wait-for graph --------------------------------------------------------------------------

}  // namespace

// The graph's lock, which also guards each sleeping thread's part of the graph in its record
// (thread_state.hpp). Constant-initialised, and never destroyed (its destructor is trivial), so
// that threads still running while the process exits can use it.
constinit Mutex graph_mutex;
static_assert(std::is_trivially_destructible_v<Mutex>,
              "the graph's lock must stay usable while the process exits");

namespace {

// The sleeping threads, chained by id modulo the bucket count. Never destroyed, so that threads
// still running while the process exits can use it.
struct Graph {
  static constexpr std::size_t buckets = 64;

  ForcingPart* sleepers[buckets] KESTRANE_GUARDED_BY(graph_mutex) = {};
  std::size_t sleeper_count KESTRANE_GUARDED_BY(graph_mutex) = 0;

  const ForcingPart* find(std::uint32_t id) const noexcept KESTRANE_REQUIRES(graph_mutex) {
    const ForcingPart* sleeper = sleepers[id % buckets];
    while (sleeper != nullptr && sleeper->id != id) sleeper = sleeper->next_sleeper;
    return sleeper;
  }

  void enter(ForcingPart& sleeper) noexcept KESTRANE_REQUIRES(graph_mutex) {
    ForcingPart*& head = sleepers[sleeper.id % buckets];
    sleeper.next_sleeper = head;
    head = &sleeper;
    ++sleeper_count;
  }

  void leave(ForcingPart& sleeper) noexcept KESTRANE_REQUIRES(graph_mutex) {
    ForcingPart** link = &sleepers[sleeper.id % buckets];
    while (*link != &sleeper) link = &(*link)->next_sleeper;
    *link = sleeper.next_sleeper;
    sleeper.next_sleeper = nullptr;
    --sleeper_count;
  }
};

Graph& graph() {
  static Graph* const instance = new Graph;
  return *instance;
}

// Whether `self`, about to sleep on self.blocked_on, would close a cycle of threads each waiting
// for a cell that the next one is running. Every blocked_on read here belongs to a thread that
// sleeps holding a handle on that cell.
bool closes_cycle(const Graph& g, const ForcingPart& self) KESTRANE_REQUIRES(graph_mutex) {
  const Node* cell = self.blocked_on;
  for (std::size_t step = 0; step <= g.sleeper_count; ++step) {
    const std::uint32_t state = state_of(cell->control.load(std::memory_order_acquire));
    if (!is_running(state)) return false;
    const std::uint32_t owner = owner_of(state);
    if (owner == self.id) return true;
    const ForcingPart* next = g.find(owner);
    if (next == nullptr) return false;
    cell = next->blocked_on;
  }
  return false;
}

// --- fork ----------------------------------------------------------------------------------------

// Set in a child of fork: from then on a running cell may belong to no thread of the process.
constinit std::atomic<bool> forked_child{false};

std::uint32_t thread_id(ForcingPart& self);

// The graph's lock is taken before fork and let go after it, in the parent and in the child, so
// that the child's copy of the graph is whole; the compiler checks each handler against the state
// of the lock it is called with.
void before_fork() KESTRANE_ACQUIRE(graph_mutex) { graph_mutex.lock(); }

void after_fork_in_parent() KESTRANE_RELEASE(graph_mutex) { graph_mutex.unlock(); }

void after_fork_in_child() KESTRANE_RELEASE(graph_mutex) {
  Graph& g = graph();
  std::fill(std::begin(g.sleepers), std::end(g.sleepers), nullptr);  // they were other threads
  g.sleeper_count = 0;
  graph_mutex.unlock();
  forked_child.store(true, std::memory_order_relaxed);

  ForcingPart& self = this_thread().forcing;
  if (self.id == 0) return;
  const std::uint32_t parent_id = self.id;
  self.id = 0;
  if (self.running == nullptr) return;
  const std::uint32_t me = thread_id(self);
  for (const RunningCell* cell = self.running; cell != nullptr; cell = cell->outer) {
    std::atomic<std::uint64_t>& control = cell->node->control;
    std::uint64_t word = control.load(std::memory_order_relaxed);
    assert(owner_of(state_of(word)) == parent_id);
    (void)parent_id;
    while (!control.compare_exchange_weak(
        word, with_state(word, running_state(me) | (state_of(word) & waiters_bit)),
        std::memory_order_relaxed, std::memory_order_relaxed)) {
    }
  }
}

// Registered once per copy of the runtime, by the first thread that takes an id; until then no
// thread has an id, runs a cell or sleeps, so fork has nothing to mend. Registration that fails
// (out of memory) throws and is tried again by the next thread.
struct ForkHandlers {
  ForkHandlers() {
    if (!platform::on_fork(&before_fork, &after_fork_in_parent, &after_fork_in_child)) {
      throw std::bad_alloc();
    }
  }
};

// --- Thread ids ----------------------------------------------------------------------------------

[[noreturn]] void stop_for_id(std::uint64_t id) noexcept {
  std::fprintf(stderr,
               "PropositionalLogic: thread id %llu does not fit a cell's owner field (below "
               "%llu); the runtime cannot tell this thread apart from others\n",
               static_cast<unsigned long long>(id), static_cast<unsigned long long>(owner_limit));
  std::abort();
}

[[gnu::noinline]] std::uint32_t learn_thread_id(ForcingPart& self) {
  static const ForkHandlers registered;
  (void)registered;
  const std::uint64_t id = platform::current_thread_id();
  if (id == 0 || id >= owner_limit) [[unlikely]]
    stop_for_id(id);
  self.id = static_cast<std::uint32_t>(id);
  return self.id;
}

std::uint32_t thread_id(ForcingPart& self) {
  if (self.id == 0) [[unlikely]]
    return learn_thread_id(self);
  return self.id;
}

// --- Transitions ---------------------------------------------------------------------------------

// deferred -> running(me), given the word last read: whether this thread now owns the run.
bool claim(Node* node, std::uint64_t& word, std::uint32_t me) noexcept {
  return node->control.compare_exchange_strong(word, with_state(word, running_state(me)),
                                               std::memory_order_acquire,
                                               std::memory_order_relaxed);
}

// running(me) -> evaluated or deferred; wakes the sleepers.
void publish(Node* node, std::uint32_t next) noexcept {
  std::uint64_t word = node->control.load(std::memory_order_relaxed);
  while (!node->control.compare_exchange_weak(
      word, with_state(word, next), std::memory_order_release, std::memory_order_relaxed)) {
  }
  if ((state_of(word) & waiters_bit) != 0) platform::wake_all(state_word(node));
}

void run_node(void* node) { static_cast<Node*>(node)->ops->run(static_cast<Node*>(node)); }

// Runs a cell that this thread has claimed, with enough stack; publishes whichever way the run
// ends. While it runs, the cell is in the thread's chain of running cells: it starts as the
// innermost, and leaves the chain from wherever it is then (see thread_state.hpp).
void run_claimed(Node* node, ForcingPart& self) {
  struct Running {
    ForcingPart& self;
    RunningCell cell;
    std::uint32_t next = deferred_state;
    ~Running() {
      if (self.running == &cell) {
        self.running = cell.outer;
      } else {  // fibers ended the forces out of order: unlink the record from the middle
        RunningCell* later = self.running;
        while (later->outer != &cell) later = later->outer;
        later->outer = cell.outer;
      }
      publish(cell.node, next);
    }
  } running{self, {node, self.running}};
  self.running = &running.cell;
  if (stack_is_short()) {
    run_with_stack(&run_node, node);
  } else {
    node->ops->run(node);
  }
  running.next = evaluated_state;
}

// Most computations are short: watch the state for a bounded while before going to sleep, which
// costs a system call and a wake-up. Returns whether the state changed meanwhile.
bool spin_while_running(const Node* node, std::uint32_t state) noexcept {
  constexpr int spins = 64;
  for (int i = 0; i < spins; ++i) {
    platform::spin_pause();
    if ((state_of(node->control.load(std::memory_order_relaxed)) & ~waiters_bit) !=
        (state & ~waiters_bit)) {
      return true;
    }
  }
  return false;
}

// running(t) -> running(t)+wait, then sleep until the state may have changed. Throws
// cyclic_force_error instead of sleeping when this wait would close a cycle.
void wait_for_owner(Node* node, ForcingPart& self) {
  Graph& g = graph();
  {
    const MutexLock lock(graph_mutex);
    self.blocked_on = node;
    if (closes_cycle(g, self)) {
      self.blocked_on = nullptr;
      throw cyclic_force_error();
    }
    g.enter(self);
  }
  std::uint64_t word = node->control.load(std::memory_order_acquire);
  const std::uint32_t state = state_of(word);
  bool sleep = is_running(state);
  if (sleep && (state & waiters_bit) == 0) {
    sleep = node->control.compare_exchange_strong(
        word, word | waiters_bit, std::memory_order_acquire, std::memory_order_relaxed);
  }
  if (sleep) {
    self.committed_to_sleep.store(true, std::memory_order_relaxed);
    platform::wait_on(state_word(node), state | waiters_bit);
    self.committed_to_sleep.store(false, std::memory_order_relaxed);
  }
  const MutexLock lock(graph_mutex);
  g.leave(self);
  self.blocked_on = nullptr;
}

// The loop of force_slow for a cell that this thread did not claim at once: it is evaluated,
// running on another thread (spin, then sleep), claimed meanwhile, or the empty handle's.
[[gnu::noinline]] void force_contended(Node* node, ForcingPart& self, std::uint32_t me) {
  for (;;) {
    std::uint64_t word = node->control.load(std::memory_order_acquire);
    const std::uint32_t state = state_of(word);
    if (state == evaluated_state) return;
    if (state == deferred_state) {
      if (claim(node, word, me)) {
        run_claimed(node, self);
        return;
      }
      continue;
    }
    if (!is_running(state)) {  // the state of an empty handle's sentinel
      throw_empty_handle(reinterpret_cast<const EmptyCell*>(node)->what);
    }
    const std::uint32_t owner = owner_of(state);
    if (owner == me) throw cyclic_force_error();
    if (spin_while_running(node, state)) continue;
    if (orphaned(owner)) [[unlikely]] {
      // Take it over; the sleepers, if any, stay announced and are woken by this thread's publish.
      if (node->control.compare_exchange_strong(
              word, with_state(word, running_state(me) | (state & waiters_bit)),
              std::memory_order_acquire, std::memory_order_relaxed)) {
        run_claimed(node, self);
        return;
      }
      continue;
    }
    wait_for_owner(node, self);
  }
}

}  // namespace

bool orphaned(std::uint32_t owner) noexcept {
  return forked_child.load(std::memory_order_relaxed) && !platform::thread_in_this_process(owner);
}

// Deep chains nest one call of this function per level, so its common case (claim a deferred
// cell) keeps little in its frame: it ends in a call of run_claimed, and learning the thread's id
// and the contended loop are out of line.
void force_slow(Node* node) {
  ForcingPart& self = this_thread().forcing;
  const std::uint32_t me = thread_id(self);
  std::uint64_t word = node->control.load(std::memory_order_acquire);
  if (state_of(word) == deferred_state && claim(node, word, me)) {
    run_claimed(node, self);
    return;
  }
  force_contended(node, self, me);
}

std::uint64_t runtime_thread_id() noexcept { return platform::current_thread_id(); }

bool sleeps_on_a_cell(std::uint64_t thread_id) noexcept {
  Graph& g = graph();
  const MutexLock lock(graph_mutex);
  const ForcingPart* sleeper = g.find(static_cast<std::uint32_t>(thread_id));
  return sleeper != nullptr && sleeper->committed_to_sleep.load(std::memory_order_relaxed);
}

}  // namespace detail
}  // namespace PropositionalLogic
