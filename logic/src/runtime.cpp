// The compiled part of the kernel's runtime: forcing a cell that is not yet evaluated (claiming it,
// running it, or waiting for the thread that runs it, with detection of cyclic waits), destroying
// nodes without recursion, growing the stack on demand, and each thread's cache of free blocks.
//
// Per-thread state lives in one thread_local record. Threads that wait on each other's cells are
// described by a wait-for graph that only blocking threads touch, under one mutex: a thread that
// finds a cell running on another thread is about to sleep anyway, and the evaluated path and the
// claiming path never take it.
#include <kestrane/logic/lazy.hpp>

#include <cstdlib>
#include <mutex>
#include <vector>

#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define KESTRANE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRANE_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define KESTRANE_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KESTRANE_TSAN 1
#endif
#endif

#if defined(KESTRANE_ASAN)
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(KESTRANE_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

namespace PropositionalLogic {

cyclic_force_error::cyclic_force_error()
    : std::logic_error(
          "PropositionalLogic: cyclic force: a cell was forced while its own computation was "
          "running on the forcing thread, or on threads waiting on each other in a cycle") {}

empty_handle_error::empty_handle_error(const char* what) : std::logic_error(what) {}

namespace detail {
namespace {

// A computation or function body always starts with at least this much stack below it.
constexpr std::size_t stack_reserve = 128 * 1024;
// A fresh segment; its first page is a guard page.
constexpr std::size_t segment_size = 1024 * 1024;

struct Segment {
  void* base = nullptr;  // lowest address of the mapping, guard page included
};

// Cells and function values are small, and a program makes and drops many of them on one thread:
// each thread keeps the blocks it frees, one list per size, and hands them out again before
// asking operator new. The lists are the thread's own, so no step needs an atomic operation.
constexpr std::size_t block_granule = 8;
constexpr std::size_t largest_cached_block = 256;
constexpr std::size_t block_classes = largest_cached_block / block_granule;

#if defined(KESTRANE_ASAN)
// AddressSanitizer finds a use after free only in memory that goes back to the allocator.
constexpr std::size_t default_cache_bytes = 0;
#else
constexpr std::size_t default_cache_bytes = std::size_t{1} << 20;
#endif

constexpr std::size_t block_class(std::size_t size) noexcept {
  return (size + block_granule - 1) / block_granule - 1;
}
constexpr std::size_t class_size(std::size_t block_class) noexcept {
  return (block_class + 1) * block_granule;
}

struct BlockCache {
  void* lists[block_classes] = {};  // free blocks of each class, linked through their first word
  std::size_t held = 0;             // bytes in the lists
  std::size_t limit = 0;            // stays 0 until the thread's first free sets it up
  bool set_up = false;              // the limit was set, and the thread-exit cleanup is armed
};

struct ThreadState {
  std::uint32_t number = 0;     // this thread's number in the wait-for graph; 0 until registered
  Node* blocked_on = nullptr;   // the cell this thread sleeps on; guarded by the graph's mutex
  Node* pending = nullptr;      // nodes whose destruction waits for the one in progress
  bool releasing = false;       // a destruction loop is running on this thread
  bool exit_hook = false;       // the thread-exit cleanup is armed
  std::uintptr_t stack_low = 0;
  std::uintptr_t stack_high = 0;
  Segment spare;                // one segment kept for reuse
  BlockCache blocks;
};

[[gnu::tls_model("initial-exec")]] constinit thread_local ThreadState this_thread{};

// The wait-for graph: which thread number belongs to which thread. Never destroyed, so that
// threads still running while the process exits can use it.
struct Graph {
  std::mutex mutex;
  std::vector<ThreadState*> threads{nullptr};  // index 0 is never a thread
  std::vector<std::uint32_t> free_numbers;
};

Graph& graph() {
  static Graph* const instance = new Graph;
  return *instance;
}

void release_segment(Segment& segment) noexcept {
  if (segment.base != nullptr) {
    ::munmap(segment.base, segment_size);
    segment.base = nullptr;
  }
}

void empty_block_cache(BlockCache& cache) noexcept {
  for (void*& list : cache.lists) {
    while (list != nullptr) ::operator delete(std::exchange(list, *static_cast<void**>(list)));
  }
  cache.held = 0;
}

struct ThreadExit {
  ~ThreadExit() {
    ThreadState& self = this_thread;
    // Blocks freed after this point, by destructors of other thread-locals, go straight back.
    empty_block_cache(self.blocks);
    self.blocks.limit = 0;
    release_segment(self.spare);
    if (self.number != 0) {
      Graph& g = graph();
      std::lock_guard lock(g.mutex);
      g.threads[self.number] = nullptr;
      g.free_numbers.push_back(self.number);
      self.number = 0;
    }
  }
};

void arm_thread_exit(ThreadState& self) {
  if (!self.exit_hook) {
    static thread_local ThreadExit hook;
    (void)hook;
    self.exit_hook = true;
  }
}

// This thread's block cache, its limit and thread-exit cleanup set up on first use.
BlockCache& ready_block_cache(ThreadState& self) noexcept {
  BlockCache& cache = self.blocks;
  if (!cache.set_up) [[unlikely]] {
    arm_thread_exit(self);
    cache.limit = default_cache_bytes;
    cache.set_up = true;
  }
  return cache;
}

std::uint32_t thread_number(ThreadState& self) {
  if (self.number == 0) [[unlikely]] {
    arm_thread_exit(self);
    Graph& g = graph();
    std::lock_guard lock(g.mutex);
    if (!g.free_numbers.empty()) {
      self.number = g.free_numbers.back();
      g.free_numbers.pop_back();
      g.threads[self.number] = &self;
    } else {
      self.number = static_cast<std::uint32_t>(g.threads.size());
      g.threads.push_back(&self);
    }
  }
  return self.number;
}

constexpr bool is_running(std::uint32_t state) noexcept { return (state >> owner_shift) != 0; }
constexpr std::uint32_t owner_of(std::uint32_t state) noexcept { return state >> owner_shift; }

std::uint32_t* state_word(Node* node) noexcept {
  // The state is the low half of the control word (little-endian), which the futex watches;
  // changes to the handle count never wake a sleeper.
  return reinterpret_cast<std::uint32_t*>(&node->control);
}

void futex_wait(Node* node, std::uint32_t expected) noexcept {
  ::syscall(SYS_futex, state_word(node), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futex_wake_all(Node* node) noexcept {
  ::syscall(SYS_futex, state_word(node), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

// The owner leaves `running`: to `evaluated` after success, back to `deferred` after a failure.
void leave_running(Node* node, std::uint32_t next) noexcept {
  std::uint64_t word = node->control.load(std::memory_order_relaxed);
  while (!node->control.compare_exchange_weak(word, (word & ~state_mask) | next,
                                              std::memory_order_release,
                                              std::memory_order_relaxed)) {
  }
  if ((static_cast<std::uint32_t>(word) & waiters_bit) != 0) futex_wake_all(node);
}

// Whether `self`, about to sleep on self.blocked_on, would close a cycle of threads each waiting
// for a cell that the next one is running. Called with the graph's mutex held: every blocked_on
// read here belongs to a thread that still holds a handle on that cell.
bool closes_cycle(const Graph& g, const ThreadState& self) {
  const Node* cell = self.blocked_on;
  for (std::size_t step = 0; step < g.threads.size(); ++step) {
    auto state = static_cast<std::uint32_t>(cell->control.load(std::memory_order_acquire));
    if (!is_running(state)) return false;
    std::uint32_t owner = owner_of(state);
    if (owner == self.number) return true;
    const ThreadState* next = owner < g.threads.size() ? g.threads[owner] : nullptr;
    if (next == nullptr || next->blocked_on == nullptr) return false;
    cell = next->blocked_on;
  }
  return false;
}

// Most computations are short: watch the state for a bounded while before going to sleep, which
// costs a system call and a wake-up. Returns whether the state changed meanwhile.
bool spin_while_running(const Node* node, std::uint32_t state) noexcept {
  constexpr int spins = 64;
  for (int i = 0; i < spins; ++i) {
    __builtin_ia32_pause();
    if ((static_cast<std::uint32_t>(node->control.load(std::memory_order_relaxed)) &
         ~waiters_bit) != (state & ~waiters_bit)) {
      return true;
    }
  }
  return false;
}

// Sleeps until the cell's state may have changed. Throws cyclic_force_error instead of sleeping
// when this wait would close a cycle.
void wait_for_owner(Node* node, ThreadState& self) {
  Graph& g = graph();
  {
    std::lock_guard lock(g.mutex);
    self.blocked_on = node;
    if (closes_cycle(g, self)) {
      self.blocked_on = nullptr;
      throw cyclic_force_error();
    }
  }
  std::uint64_t word = node->control.load(std::memory_order_acquire);
  auto state = static_cast<std::uint32_t>(word);
  bool sleep = is_running(state);
  if (sleep && (state & waiters_bit) == 0) {
    sleep = node->control.compare_exchange_strong(word, word | waiters_bit,
                                                  std::memory_order_acquire,
                                                  std::memory_order_relaxed);
  }
  if (sleep) futex_wait(node, state | waiters_bit);
  std::lock_guard lock(g.mutex);
  self.blocked_on = nullptr;
}

// --- Stack segments -----------------------------------------------------------------------------

void learn_stack(ThreadState& self) noexcept {
  arm_thread_exit(self);
  pthread_attr_t attributes;
  void* address = nullptr;
  std::size_t size = 0;
  if (::pthread_getattr_np(::pthread_self(), &attributes) == 0) {
    ::pthread_attr_getstack(&attributes, &address, &size);
    ::pthread_attr_destroy(&attributes);
  }
  self.stack_low = reinterpret_cast<std::uintptr_t>(address);
  self.stack_high = self.stack_low + size;
}

#if defined(KESTRANE_TSAN)
// ThreadSanitizer records every active frame of a thread or fiber in a table of fixed size (64Ki
// entries), which one deep recursion over a whole 8 MiB thread stack overruns, crashing the
// program. Under it, no more of a thread's own stack than a segment's worth is used: deeper work
// moves to segments, and each segment runs as a fiber with a table of its own.
constexpr std::size_t usable_thread_stack = segment_size;
#else
constexpr std::size_t usable_thread_stack = SIZE_MAX;
#endif

// The limit for the stack that `here` is on: known stacks get their reserve; an unknown stack (a
// caller's own fiber, say) is treated as short, so that work moves to a segment of ours.
std::uintptr_t limit_for(const ThreadState& self, std::uintptr_t here) noexcept {
  if (here > self.stack_low && here <= self.stack_high &&
      self.stack_high - self.stack_low > stack_reserve) {
    const std::size_t used = std::min(usable_thread_stack, self.stack_high - self.stack_low);
    return self.stack_high - used + stack_reserve;
  }
  return UINTPTR_MAX;
}

Segment take_segment(ThreadState& self) {
  if (self.spare.base != nullptr) return std::exchange(self.spare, Segment{});
  void* base = ::mmap(nullptr, segment_size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK | MAP_POPULATE, -1, 0);
  if (base == MAP_FAILED) throw std::bad_alloc();
  ::mprotect(base, static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)), PROT_NONE);
  return Segment{base};
}

void give_back_segment(ThreadState& self, Segment segment) noexcept {
  if (self.spare.base == nullptr) {
    self.spare = segment;
  } else {
    release_segment(segment);
  }
}

struct SegmentRun {
  void (*body)(void*);
  void* context;
  std::exception_ptr error;
  ucontext_t caller;
  ucontext_t callee;
#if defined(KESTRANE_ASAN)
  const void* caller_bottom = nullptr;
  std::size_t caller_size = 0;
#endif
#if defined(KESTRANE_TSAN)
  void* caller_fiber = nullptr;
#endif
};

void segment_entry(unsigned high, unsigned low) {
  auto* run = reinterpret_cast<SegmentRun*>((static_cast<std::uintptr_t>(high) << 32) | low);
#if defined(KESTRANE_ASAN)
  __sanitizer_finish_switch_fiber(nullptr, &run->caller_bottom, &run->caller_size);
#endif
  try {
    run->body(run->context);
  } catch (...) {
    run->error = std::current_exception();
  }
#if defined(KESTRANE_ASAN)
  __sanitizer_start_switch_fiber(nullptr, run->caller_bottom, run->caller_size);
#endif
#if defined(KESTRANE_TSAN)
  __tsan_switch_to_fiber(run->caller_fiber, 0);
#endif
  ::setcontext(&run->caller);
  std::abort();  // setcontext does not return
}

// getcontext returns twice as far as the compiler knows; kept apart so that no caller's locals
// are at stake.
[[gnu::noinline]] void prepare_entry(SegmentRun& run, const Segment& segment) {
  ::getcontext(&run.callee);
  run.callee.uc_stack.ss_sp = segment.base;
  run.callee.uc_stack.ss_size = segment_size;
  run.callee.uc_link = nullptr;
  auto address = reinterpret_cast<std::uintptr_t>(&run);
  ::makecontext(&run.callee, reinterpret_cast<void (*)()>(&segment_entry), 2,
                static_cast<unsigned>(address >> 32), static_cast<unsigned>(address));
}

void run_on_segment(ThreadState& self, void (*body)(void*), void* context) {
  Segment segment = take_segment(self);
  SegmentRun run{body, context, nullptr, {}, {}};
  prepare_entry(run, segment);

  const std::uintptr_t saved_limit = stack_limit;
  stack_limit = reinterpret_cast<std::uintptr_t>(segment.base) + stack_reserve;
#if defined(KESTRANE_TSAN)
  run.caller_fiber = __tsan_get_current_fiber();
  void* fiber = __tsan_create_fiber(0);
  __tsan_switch_to_fiber(fiber, 0);
#endif
#if defined(KESTRANE_ASAN)
  void* fake_stack = nullptr;
  __sanitizer_start_switch_fiber(&fake_stack, segment.base, segment_size);
#endif
  ::swapcontext(&run.caller, &run.callee);
#if defined(KESTRANE_ASAN)
  __sanitizer_finish_switch_fiber(fake_stack, nullptr, nullptr);
#endif
#if defined(KESTRANE_TSAN)
  __tsan_destroy_fiber(fiber);
#endif
  stack_limit = saved_limit;
  give_back_segment(self, segment);
  if (run.error) std::rethrow_exception(std::move(run.error));
}

void run_node(void* node) { static_cast<Node*>(node)->ops->run(static_cast<Node*>(node)); }

// Runs a cell that this thread has claimed; leaves `running` whichever way the run ends.
void run_claimed(Node* node) {
  struct Leave {
    Node* node;
    std::uint32_t next = deferred_state;
    ~Leave() { leave_running(node, next); }
  } leave{node};
  if (stack_is_short()) {
    run_with_stack(&run_node, node);
  } else {
    node->ops->run(node);
  }
  leave.next = evaluated_state;
}

}  // namespace

[[gnu::tls_model("initial-exec")]] constinit thread_local std::uintptr_t stack_limit = UINTPTR_MAX;

void throw_empty_handle() { throw empty_handle_error("PropositionalLogic: empty (moved-from) handle"); }

void force_slow(Node* node) {
  ThreadState& self = this_thread;
  const std::uint32_t me = thread_number(self);
  for (;;) {
    std::uint64_t word = node->control.load(std::memory_order_acquire);
    const auto state = static_cast<std::uint32_t>(word);
    if (state == evaluated_state) return;
    if (state == deferred_state) {
      const std::uint64_t running = (word & ~state_mask) | (std::uint64_t{me} << owner_shift);
      if (node->control.compare_exchange_weak(word, running, std::memory_order_acquire,
                                              std::memory_order_relaxed)) {
        run_claimed(node);
        return;
      }
      continue;
    }
    if (!is_running(state)) throw_empty_handle();  // the state of empty_cell
    if (owner_of(state) == me) throw cyclic_force_error();
    if (!spin_while_running(node, state)) wait_for_owner(node, self);
  }
}

void* allocate_block(std::size_t size) {
  if (size <= largest_cached_block) {
    const std::size_t which = block_class(size);
    BlockCache& cache = this_thread.blocks;
    if (void* block = cache.lists[which]) {
      cache.lists[which] = *static_cast<void**>(block);
      cache.held -= class_size(which);
      return block;
    }
    return ::operator new(class_size(which));
  }
  return ::operator new(size);
}

void free_block(void* block, std::size_t size) noexcept {
  if (size <= largest_cached_block) {
    const std::size_t which = block_class(size);
    BlockCache& cache = ready_block_cache(this_thread);
    if (cache.held + class_size(which) <= cache.limit) {
      *static_cast<void**>(block) = cache.lists[which];
      cache.lists[which] = block;
      cache.held += class_size(which);
      return;
    }
  }
  ::operator delete(block);
}

std::size_t limit_block_cache(std::size_t bytes) noexcept {
  BlockCache& cache = ready_block_cache(this_thread);
  const std::size_t previous = cache.limit;
  if (bytes < cache.held) empty_block_cache(cache);
  cache.limit = bytes;
  return previous;
}

void destroy_unreferenced(Node* node) noexcept {
  ThreadState& self = this_thread;
  if (self.releasing) {
    node->control.store(reinterpret_cast<std::uintptr_t>(self.pending), std::memory_order_relaxed);
    self.pending = node;
    return;
  }
  self.releasing = true;
  for (;;) {
    node->ops->destroy(node);
    node = self.pending;
    if (node == nullptr) break;
    self.pending =
        reinterpret_cast<Node*>(node->control.load(std::memory_order_relaxed));
  }
  self.releasing = false;
}

void run_with_stack(void (*body)(void*), void* context) {
  ThreadState& self = this_thread;
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (self.stack_high == 0) {
    learn_stack(self);
    stack_limit = limit_for(self, here);
  }
  if (here >= stack_limit) {
    body(context);
    return;
  }
  run_on_segment(self, body, context);
}

}  // namespace detail
}  // namespace PropositionalLogic
