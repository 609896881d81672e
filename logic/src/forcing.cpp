// Forcing a cell that is not found evaluated: claiming it, running its computation, publishing the
// outcome, or waiting for the thread that runs it, with detection of cyclic waits.
//
// The control word (detail/runtime.hpp) holds the handle count in its high half and the state in
// its low half, which is also the futex word that waiters sleep on. States:
//
//   state            encoding                  meaning
//   deferred         0                         holds its computation
//   evaluated        1                         holds its value; final
//   empty            3                         only ever the state of the empty handle's sentinel
//   running(n)       n << 2                    thread n runs the computation
//   running(n)+wait  n << 2 | 2                ... and someone sleeps on the word
//
// Transitions, each performed in this file and only here:
//
//   from        to            by                 when
//   deferred    running(me)   claim (CAS)        a thread forces the cell
//   running(me) evaluated     publish            the computation yielded; its value is stored
//   running(me) deferred      publish            the computation threw; it stays for a retry
//   running(n)  running(n)+w  wait (CAS)         another thread is about to sleep on the word
//
// Only the owner leaves running, and it wakes the sleepers when the waiters bit is set. Thread
// numbers start at 1, so no running state reads as deferred, evaluated or empty.
//
// The wait-for graph records, for each thread that sleeps, the cell it sleeps on. Only threads
// about to sleep touch it, under one mutex: the evaluated path and the claiming path never do.
#include "platform.hpp"
#include "thread_state.hpp"

#include <kestrane/logic/lazy.hpp>

#include <bit>
#include <cassert>
#include <mutex>
#include <vector>

namespace PropositionalLogic {

cyclic_force_error::cyclic_force_error()
    : std::logic_error(
          "PropositionalLogic: cyclic force: a cell was forced while its own computation was "
          "running on the forcing thread, or on threads waiting on each other in a cycle") {}

empty_handle_error::empty_handle_error(const char* what) : std::logic_error(what) {}

namespace detail {

void throw_empty_handle() { throw empty_handle_error("PropositionalLogic: empty (moved-from) handle"); }

namespace {

// --- The encoding, pinned ------------------------------------------------------------------------

constexpr std::uint32_t owner_limit = std::uint32_t{1} << (32 - owner_shift);

constexpr bool is_running(std::uint32_t state) noexcept { return (state >> owner_shift) != 0; }
constexpr std::uint32_t owner_of(std::uint32_t state) noexcept { return state >> owner_shift; }
constexpr std::uint32_t running_state(std::uint32_t owner) noexcept { return owner << owner_shift; }

static_assert(std::endian::native == std::endian::little,
              "the state is the low half of the control word, which the futex watches");
static_assert(sizeof(std::atomic<std::uint64_t>) == 8 && std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(state_mask == 0xffff'ffffu && one_handle == state_mask + 1);
static_assert(!is_running(deferred_state) && !is_running(evaluated_state) &&
              !is_running(empty_state) && !is_running(waiters_bit));
static_assert(waiters_bit < (1u << owner_shift) && empty_state < (1u << owner_shift));
static_assert(is_running(running_state(1)) && owner_of(running_state(owner_limit - 1)) ==
                                                   owner_limit - 1);
static_assert(running_state(1) != deferred_state && running_state(1) != evaluated_state &&
              running_state(1) != empty_state);

// Whether `state` is one the machine above knows. Checked in debug builds on every state read.
constexpr bool is_known(std::uint32_t state) noexcept {
  return state == deferred_state || state == evaluated_state || state == empty_state ||
         is_running(state);
}
static_assert(!is_known(waiters_bit) && is_known(running_state(7) | waiters_bit));

std::uint32_t state_of(std::uint64_t word) noexcept {
  const auto state = static_cast<std::uint32_t>(word);
  assert(is_known(state) && "a cell's control word holds no state that the machine knows");
  return state;
}

std::uint32_t* state_word(Node* node) noexcept {
  // The low half of the control word: changes to the handle count never wake a sleeper.
  return reinterpret_cast<std::uint32_t*>(&node->control);
}

// --- The wait-for graph --------------------------------------------------------------------------

// Never destroyed, so that threads still running while the process exits can use it.
struct Graph {
  std::mutex mutex;
  std::vector<ThreadState*> threads{nullptr};  // by thread number; index 0 is never a thread
  std::vector<std::uint32_t> free_numbers;
};

Graph& graph() {
  static Graph* const instance = new Graph;
  return *instance;
}

std::uint32_t thread_number(ThreadState& self) {
  if (self.forcing.number == 0) [[unlikely]] {
    arm_thread_exit(self);
    Graph& g = graph();
    std::lock_guard lock(g.mutex);
    if (!g.free_numbers.empty()) {
      self.forcing.number = g.free_numbers.back();
      g.free_numbers.pop_back();
      g.threads[self.forcing.number] = &self;
    } else {
      self.forcing.number = static_cast<std::uint32_t>(g.threads.size());
      g.threads.push_back(&self);
    }
  }
  return self.forcing.number;
}

// Whether `self`, about to sleep on self.forcing.blocked_on, would close a cycle of threads each
// waiting for a cell that the next one is running. Called with the graph's mutex held: every
// blocked_on read here belongs to a thread that still holds a handle on that cell.
bool closes_cycle(const Graph& g, const ThreadState& self) {
  const Node* cell = self.forcing.blocked_on;
  for (std::size_t step = 0; step < g.threads.size(); ++step) {
    const std::uint32_t state = state_of(cell->control.load(std::memory_order_acquire));
    if (!is_running(state)) return false;
    const std::uint32_t owner = owner_of(state);
    if (owner == self.forcing.number) return true;
    const ThreadState* next = owner < g.threads.size() ? g.threads[owner] : nullptr;
    if (next == nullptr || next->forcing.blocked_on == nullptr) return false;
    cell = next->forcing.blocked_on;
  }
  return false;
}

// --- Transitions ---------------------------------------------------------------------------------

// running(me) -> evaluated or deferred; wakes the sleepers.
void publish(Node* node, std::uint32_t next) noexcept {
  std::uint64_t word = node->control.load(std::memory_order_relaxed);
  while (!node->control.compare_exchange_weak(word, (word & ~state_mask) | next,
                                              std::memory_order_release,
                                              std::memory_order_relaxed)) {
  }
  if ((state_of(word) & waiters_bit) != 0) platform::wake_all(state_word(node));
}

void run_node(void* node) { static_cast<Node*>(node)->ops->run(static_cast<Node*>(node)); }

// Runs a cell that this thread has claimed, with enough stack; publishes whichever way the run
// ends.
void run_claimed(Node* node) {
  struct Publish {
    Node* node;
    std::uint32_t next = deferred_state;
    ~Publish() { publish(node, next); }
  } publish_on_exit{node};
  if (stack_is_short()) {
    run_with_stack(&run_node, node);
  } else {
    node->ops->run(node);
  }
  publish_on_exit.next = evaluated_state;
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

// running(n) -> running(n)+wait, then sleep until the state may have changed. Throws
// cyclic_force_error instead of sleeping when this wait would close a cycle.
void wait_for_owner(Node* node, ThreadState& self) {
  Graph& g = graph();
  {
    std::lock_guard lock(g.mutex);
    self.forcing.blocked_on = node;
    if (closes_cycle(g, self)) {
      self.forcing.blocked_on = nullptr;
      throw cyclic_force_error();
    }
  }
  std::uint64_t word = node->control.load(std::memory_order_acquire);
  const std::uint32_t state = state_of(word);
  bool sleep = is_running(state);
  if (sleep && (state & waiters_bit) == 0) {
    sleep = node->control.compare_exchange_strong(word, word | waiters_bit,
                                                  std::memory_order_acquire,
                                                  std::memory_order_relaxed);
  }
  if (sleep) platform::wait_on(state_word(node), state | waiters_bit);
  std::lock_guard lock(g.mutex);
  self.forcing.blocked_on = nullptr;
}

// thread_number kept out of force_slow's frame.
[[gnu::noinline, gnu::cold]] std::uint32_t first_thread_number(ThreadState& self) {
  return thread_number(self);
}

// The loop of force_slow for a cell that this thread did not claim at once: it is evaluated,
// running on another thread (spin, then sleep), claimed meanwhile, or the empty handle's.
[[gnu::noinline]] void force_contended(Node* node, ThreadState& self, std::uint32_t me) {
  for (;;) {
    std::uint64_t word = node->control.load(std::memory_order_acquire);
    const std::uint32_t state = state_of(word);
    if (state == evaluated_state) return;
    if (state == deferred_state) {
      const std::uint64_t claimed = (word & ~state_mask) | running_state(me);
      if (node->control.compare_exchange_weak(word, claimed, std::memory_order_acquire,
                                              std::memory_order_relaxed)) {
        run_claimed(node);
        return;
      }
      continue;
    }
    if (!is_running(state)) throw_empty_handle();  // the state of the empty handle's sentinel
    if (owner_of(state) == me) throw cyclic_force_error();
    if (!spin_while_running(node, state)) wait_for_owner(node, self);
  }
}

}  // namespace

// Deep chains nest one call of this function per level, so its common case (claim a deferred
// cell) takes no frame: it ends in a tail call of run_claimed, which keeps only the node across
// the run; thread numbering and the contended loop are out of line.
void force_slow(Node* node) {
  ThreadState& self = this_thread();
  const std::uint32_t me =
      self.forcing.number != 0 ? self.forcing.number : first_thread_number(self);
  std::uint64_t word = node->control.load(std::memory_order_acquire);
  if (state_of(word) == deferred_state &&
      node->control.compare_exchange_strong(word, (word & ~state_mask) | running_state(me),
                                            std::memory_order_acquire,
                                            std::memory_order_relaxed)) {
    run_claimed(node);
    return;
  }
  force_contended(node, self, me);
}

void leave_wait_graph(ThreadState& self) noexcept {
  if (self.forcing.number == 0) return;
  Graph& g = graph();
  std::lock_guard lock(g.mutex);
  g.threads[self.forcing.number] = nullptr;
  g.free_numbers.push_back(self.forcing.number);
  self.forcing.number = 0;
}

}  // namespace detail
}  // namespace PropositionalLogic
