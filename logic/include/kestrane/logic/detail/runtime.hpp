// The kernel's runtime mechanics: the header that every heap object of the kernel starts with,
// the memory block of a cell, and the few entry points compiled into the library, each from the
// source file of its subsystem: the memory for blocks (block_cache.cpp), the slow path of forcing
// (forcing.cpp), the release of a node (release.cpp), and running on enough stack (stacks.cpp).
//
// Nothing here is part of the public interface; <kestrane/PropositionalLogic.hpp> is.
#pragma once

#include <kestrane/config.hpp>
#include <kestrane/export.hpp>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace PropositionalLogic::detail {

struct Node;

// What a node's block holds decides how it is destroyed; a cell's `run` turns its computation into
// its value. A cell switches its ops to the evaluated table when it stores its value, so `destroy`
// never needs to look at the state.
struct NodeOps {
  void (*destroy)(Node*) noexcept;  // destroys what the block holds and frees the block
  void (*run)(Node*);  // deferred cells only: compute, let go of the computation, store
};

// The control word: the high 32 bits count the handles, the low 32 bits are the cell's state. The
// word is laid out whole, with every other state and the transitions, in the runtime's private
// src/control_word.hpp; inline code here only counts handles and reads whether a state is one of
// these three.
inline constexpr unsigned handle_shift = 32;
inline constexpr std::uint64_t one_handle = std::uint64_t{1} << handle_shift;
inline constexpr std::uint32_t deferred_state = 0;
inline constexpr std::uint32_t evaluated_state = 1;
inline constexpr std::uint32_t empty_state = 3;  // only ever the state of an empty handle's node

struct Immortal {};

struct Node {
  // A node built at run time: counted, its one handle held by whoever built it.
  constexpr Node(std::uint32_t state, const NodeOps* node_ops) noexcept
      : control(one_handle | state), ops(node_ops) {}
  // An immortal node (an empty handle's sentinel, a library constant): its count stays 0, which
  // no counted node has while a handle on it exists, so that handles never count it.
  constexpr Node(Immortal, std::uint32_t state) noexcept : control(state), ops(nullptr) {}

  // After the last handle is gone, the control word links the node into its thread's list of
  // nodes waiting to be destroyed, so that releasing a long chain never recurses.
  std::atomic<std::uint64_t> control;
  const NodeOps* ops;
};

// Where a cell's value (and, while deferred, its computation) lives: right after the node.
inline constexpr std::size_t cell_payload_offset = sizeof(Node);
inline constexpr std::size_t max_payload_alignment = 16;

// A value larger than this is never built in a frame of the runtime: a cell lays it out beside
// its computation and the computation yields it straight into place; a call that moves to a
// segment keeps such a result on the heap. Smaller values share their place with the computation.
inline constexpr std::size_t largest_value_on_stack = 256;

// A value whose move may throw (std::deque in libstdc++) lies beside the computation too, so that
// it is never moved: it is built in place while the computation still stands, and a failure,
// whether of the computation or of the value's construction, leaves the cell deferred with its
// computation intact. The cost, in each deferred cell of such a type: a payload of sizeof(T)
// rounded up to the computation's alignment plus sizeof(Computation), instead of the larger of
// the two, so at most the smaller of the two plus the padding more; evaluated cells are as before.
template <class T, class Computation>
inline constexpr bool value_beside_computation = sizeof(T) > largest_value_on_stack ||
                                                 !std::is_nothrow_move_constructible_v<T>;

// Where the computation starts within the payload: after the value when they lie side by side.
template <class T, class Computation>
inline constexpr std::size_t computation_offset = value_beside_computation<T, Computation>
                                                      ? (sizeof(T) + alignof(Computation) - 1) /
                                                            alignof(Computation) *
                                                            alignof(Computation)
                                                      : 0;

template <class T, class Computation>
inline constexpr std::size_t payload_size = value_beside_computation<T, Computation>
                                                ? computation_offset<T, Computation> +
                                                      sizeof(Computation)
                                                : std::max(sizeof(T), sizeof(Computation));
template <class T>
inline constexpr std::size_t payload_size<T, void> = sizeof(T);

template <class T, class Computation>
inline constexpr std::size_t payload_alignment = std::max(alignof(T), alignof(Computation));
template <class T>
inline constexpr std::size_t payload_alignment<T, void> = alignof(T);

// One allocation per cell: the node, then the computation, replaced in place by the value (or,
// for a large value, the value's place followed by the computation).
template <class T, class Computation>
struct CellBlock {
  Node node;
  alignas(payload_alignment<T, Computation>) std::byte payload[payload_size<T, Computation>];
};

// Memory for the block of a cell or a function value, aligned for any payload a block may hold.
// Blocks of up to 256 bytes are carved from the calling thread's slabs (src/block_cache.cpp),
// unless the thread's block cache limit is 0; larger ones come from operator new.
KESTRANE_EXPORT void* allocate_block(std::size_t size);

// Gives back a block from allocate_block(size), on any thread: to the slab it came from (whose
// owner reuses it), or to operator delete if it came from operator new.
KESTRANE_EXPORT void free_block(void* block, std::size_t size) noexcept;

// Observation hooks for tests and benchmarks, process-wide: the bytes of slabs mapped; the bytes
// of empty slabs kept for reuse (spares and the shared pool); the bytes of mapped slabs neither
// kept empty nor free in the slabs the calling thread owns, its current and kept slabs (what live
// blocks hold, headers and the free blocks of other slabs included); and the system calls made to
// map and unmap slabs.
KESTRANE_EXPORT std::size_t mapped_slab_bytes() noexcept;
KESTRANE_EXPORT std::size_t idle_slab_bytes() noexcept;
KESTRANE_EXPORT std::size_t slab_bytes_in_use() noexcept;
KESTRANE_EXPORT std::size_t slab_system_calls() noexcept;

// For tests: the clock (in nanoseconds) that tells how long an empty slab has waited in the shared
// pool; nullptr restores the steady clock.
KESTRANE_EXPORT void set_slab_clock(std::int64_t (*clock)() noexcept) noexcept;

// For tests: called on a thread whose free is about to bring back the last block of a slab that
// is listed in the shared depot, just before it does, so that a test can run other threads at
// that moment; nullptr for none.
KESTRANE_EXPORT void set_last_listed_free_hook(void (*hook)() noexcept) noexcept;

// Blocks are implicit-lifetime aggregates: raw storage holds one once its node is constructed;
// the payload is constructed separately, when and as its owner decides.
template <class Block>
Block* new_block(std::uint32_t state, const NodeOps* ops) {
  auto* block = static_cast<Block*>(allocate_block(sizeof(Block)));
  std::construct_at(&block->node, state, ops);
  return block;
}

template <class Block>
void delete_block(Block* block) noexcept {
  free_block(block, sizeof(Block));
}

template <class T>
const T& value_of(const Node* node) noexcept {
  return *std::launder(
      reinterpret_cast<const T*>(reinterpret_cast<const std::byte*>(node) + cell_payload_offset));
}

// --- Entry points compiled into the library -------------------------------------------------

// Forces a cell that was not found evaluated: claims and runs it, or waits for the thread that
// runs it. Returns once the cell is evaluated; otherwise throws what the computation threw,
// cyclic_force_error, or empty_handle_error (for the empty cell, see handle.hpp).
KESTRANE_EXPORT void force_slow(Node* node);
// (A force calls it through force_not_evaluated<T>, in lazy.hpp.)

// Destroys a node whose last handle is gone, and every node that this releases in turn, one
// after another on this thread (never recursively).
KESTRANE_EXPORT void destroy_unreferenced(Node* node) noexcept;

// Runs body(context) with enough stack: on the current stack while the calling frame lies in the
// thread's stack window, otherwise on a stack segment of the runtime's own. Whatever leaves body
// leaves this call the same way: a return, an exception (the very object), or the forced unwind
// of a thread that exits or is cancelled. Nothing else of the thread changes on the way: its
// signal mask and floating-point environment are body's to change. The portable runtime has no
// segments: there body runs on the current stack, however deep it is.
KESTRANE_EXPORT void run_with_stack(void (*body)(void*), void* context);

// With the native runtime, every computation and function body starts with at least this much
// stack below its caller's frame, on a thread's own stack and on a segment alike. Values do not
// count against it: a cell builds a large value in place in its block, and a call that moves to a
// segment keeps a large result on the heap.
inline constexpr std::size_t stack_per_step = 256 * 1024;

// The frames of the calling thread's current stack that still have stack_per_step below them:
// [low, low + span). Any other frame, deeper on the same stack or on a stack that the runtime does
// not know (a fiber's, a signal stack), is short. Empty until the thread's first check, so that
// the first check takes the slow path and learns the thread's stack.
struct StackWindow {
  std::uintptr_t low;
  std::uintptr_t span;
};

// How many stack segments the runtime has mapped and unmapped so far, in the whole process: what
// tests and tools read to see that segments are reused and given back.
struct StackSegmentCounts {
  std::size_t mapped = 0;
  std::size_t unmapped = 0;
};
KESTRANE_EXPORT StackSegmentCounts stack_segment_counts() noexcept;

// The stack that the calling thread has in use, in bytes: from the current frame up to the top of
// the stack it runs on, plus the same for each stack below which it moved to a segment (the part
// of a stack that the runtime does not know counts for nothing). Benchmarks read it at the bottom
// of a chain to tell what a level of depth costs.
KESTRANE_EXPORT std::size_t stack_in_use() noexcept;

// What an empty handle's sentinel tells about the handle, for the error that using it throws.
enum class EmptyKind : std::uint8_t { cell, function };
enum class EmptyCause : std::uint8_t { default_constructed, moved_from };
struct EmptyHandle {
  EmptyKind kind;
  EmptyCause cause;
  std::string_view first_type;   // Lazy<first_type>, or Fn<first_type, second_type>
  std::string_view second_type;  // empty for a cell
};

// Throws empty_handle_error, saying which kind of handle was used and how it became empty.
[[noreturn]] KESTRANE_EXPORT void throw_empty_handle(const EmptyHandle& what);

// Immortal nodes (empty handles' sentinels, library constants) live in memory that the runtime
// takes from the heap and never frees (src/immortal_nodes.cpp), never in a shared object: the
// object that made a handle empty or constant may be unloaded while handles still designate the
// node. Each may throw std::bad_alloc.
//
// The sentinel of the empty Lazy handles whose value type is named `type`, with this cause (an
// EmptyCell, see handle.hpp): the same node for the same type and cause, whoever asks.
KESTRANE_EXPORT const Node& empty_cell_sentinel(EmptyCause cause, std::string_view type);
// Memory for an immortal node that the headers build (a function node, whose entry point is code
// of the object that builds it), aligned for any node.
KESTRANE_EXPORT void* allocate_immortal(std::size_t size);
// The runtime's immortal copy of `text`: one per distinct text.
KESTRANE_EXPORT std::string_view immortal_text(std::string_view text);

// Whether the code being compiled goes into a program rather than a shared object. A program's
// image lasts as long as the process, so code compiled for one keeps its immortal nodes there,
// built at compile time: making an empty handle or a constant is then a constant address, with
// nothing to load or test on the way (a function-local static's guard is an acquire load that
// the compiler can move nothing across, in every move of a handle). Code compiled for a shared
// object (position-independent but not for a program, or any DLL) asks the runtime. Either way,
// handles made by the one are safe in the other.
#if !defined(_WIN32) && (!defined(__PIC__) || defined(__PIE__))
#define KESTRANE_IMMORTAL_NODES_IN_IMAGE 1
#else
#define KESTRANE_IMMORTAL_NODES_IN_IMAGE 0
#endif

// For tests: whether the thread with this kernel thread id waits on a cell through this copy of
// the runtime, past the point of no return: its wait is announced on the cell's word, so that the
// cell's next change wakes it, and it sleeps or is about to.
KESTRANE_EXPORT bool sleeps_on_a_cell(std::uint64_t thread_id) noexcept;

// For tests: the calling thread's id, as sleeps_on_a_cell takes it (the same in every copy of the
// runtime in the process).
KESTRANE_EXPORT std::uint64_t runtime_thread_id() noexcept;

// --- Thread-locals ---------------------------------------------------------------------------

// The model of every thread-local of the runtime (src/thread_life.hpp). The shared library's copy
// of the runtime is loaded once, and reaches its thread-locals in the static TLS block with one
// instruction (initial-exec). The static kernel's copy may be carried by any number of plugins
// that a program loads with dlopen, where each one's thread-locals would take their room from the
// few hundred bytes that glibc keeps in the static block for all such objects: it leaves the model
// to the compiler and linker, which reach them in the static block once the kernel is linked into
// a program (local-exec), and through __tls_get_addr in a plugin (global-dynamic).
#if defined(KESTRANE_STATIC_DEFINE)
#define KESTRANE_THREAD_LOCAL_MODEL
#else
#define KESTRANE_THREAD_LOCAL_MODEL [[gnu::tls_model("initial-exec")]]
#endif

// --- Inline helpers ---------------------------------------------------------------------------

#if KESTRANE_RUNTIME_PORTABLE
// The portable runtime has no stack segments: every computation runs on the stack of the thread
// that forces it, like any recursive C++ code, so no frame is ever short (and no thread-local of
// the library is read inline, which a DLL could not export).
[[gnu::always_inline]] inline bool stack_is_short() noexcept { return false; }
#else
// The window of the calling thread (see StackWindow).
KESTRANE_THREAD_LOCAL_MODEL extern KESTRANE_EXPORT constinit thread_local StackWindow stack_window;

// The calling frame's stack pointer; read without making the caller keep a frame pointer.
[[gnu::always_inline]] inline std::uintptr_t stack_pointer() noexcept {
#if defined(__x86_64__)
  std::uintptr_t pointer;
  asm("movq %%rsp, %0" : "=r"(pointer));
  return pointer;
#elif defined(__aarch64__)
  std::uintptr_t pointer;
  asm("mov %0, sp" : "=r"(pointer));
  return pointer;
#else
  return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
#endif
}

// Whether the calling frame lies outside the thread's stack window: one subtraction and one
// unsigned comparison, which also catch a frame above the window.
[[gnu::always_inline]] inline bool stack_is_short() noexcept {
  return stack_pointer() - stack_window.low >= stack_window.span;
}
#endif

// Where with_stack keeps a result while the body runs elsewhere: in the caller's frame, or on the
// heap when it is too large to count against the caller's stack.
template <class Result>
class ResultSlot {
 public:
  template <class Body>
  void fill(Body& body) {
    if constexpr (on_heap) {
      storage_ = std::make_unique<std::optional<Result>>();
      storage_->emplace(body());
    } else {
      storage_.emplace(body());
    }
  }
  Result take() {
    if constexpr (on_heap) {
      return std::move(**storage_);
    } else {
      return std::move(*storage_);
    }
  }

 private:
  static constexpr bool on_heap = sizeof(Result) > largest_value_on_stack;
  std::conditional_t<on_heap, std::unique_ptr<std::optional<Result>>, std::optional<Result>>
      storage_;
};

// Calls body() with enough stack under it and returns what it returns.
template <class Result, class Body>
Result with_stack(Body& body) {
  if constexpr (std::is_void_v<Result>) {
    run_with_stack([](void* b) { (*static_cast<Body*>(b))(); }, &body);
  } else {
    struct Frame {
      Body& body;
      ResultSlot<Result> result;
    } frame{body, {}};
    run_with_stack(
        [](void* f) {
          auto& fr = *static_cast<Frame*>(f);
          fr.result.fill(fr.body);
        },
        &frame);
    return frame.result.take();
  }
}

}  // namespace PropositionalLogic::detail
