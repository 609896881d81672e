// The runtime's record of one thread, and its life.
//
// Every subsystem keeps what it needs per thread in one constinit thread_local record, so that
// the paths that run often (claiming a cell, caching a block, checking the stack) reach it with
// one address computation and no lazy initialisation. Each part of the record belongs to the one
// source file named beside it; no other file touches it.
//
// Life of the record: it is zero-initialised when the thread starts. A subsystem that acquires a
// resource for the thread (a cached block, a stack segment) first calls
// arm_thread_exit(), so that when the thread ends each subsystem's release function runs once,
// after which the record stays usable: what a later destructor of another thread_local does
// still works, and gives its resources back as it goes.
#pragma once

#include "mutex.hpp"

#include <kestrane/logic/detail/runtime.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace PropositionalLogic::detail {

// forcing.cpp: the wait-for graph's lock.
extern constinit Mutex graph_mutex;

// forcing.cpp: who the thread is, what it sleeps on, and the cells it is running. Nothing here
// needs giving back when the thread ends: the thread is in the wait-for graph only while it
// sleeps, and runs no cell once it has ended.
//
// The cells a thread runs are chained through records in the frames that run them, innermost
// first. Forces on one stack end in the reverse order of their start, but a program's own fibers
// may switch between computations on one thread, so that forces end in any order: each record
// leaves the chain from wherever it is (the innermost at once, another after a walk from the
// innermost), so that the chain never points into a frame that is gone.
struct RunningCell {
  Node* node;
  RunningCell* outer;  // the next record of the chain, started before this one; or nullptr
};

struct ForcingPart {
  std::uint32_t id = 0;  // the kernel's thread id; 0 until the thread first needs it
  // While the thread is in the wait-for graph: the cell it sleeps on, and the graph's chain.
  Node* blocked_on KESTRANE_GUARDED_BY(graph_mutex) = nullptr;
  ForcingPart* next_sleeper KESTRANE_GUARDED_BY(graph_mutex) = nullptr;
  // While the thread is in the graph: whether it has announced itself on the cell's word and is
  // about to sleep, or sleeps (for tests that must wait until another thread really waits).
  std::atomic<bool> committed_to_sleep{false};
  RunningCell* running = nullptr;  // the innermost cell the thread is running
};

// release.cpp: nodes whose destruction waits for the destruction in progress on this thread.
struct ReleasePart {
  Node* pending = nullptr;
  bool releasing = false;
};

// block_cache.cpp: the slab each 8-byte size class up to largest_cached_block allocates from,
// the slabs the thread filled and still owns, and the empty slabs it keeps for reuse. Slab is
// defined there.
inline constexpr std::size_t block_granule = 8;
inline constexpr std::size_t largest_cached_block = 256;
inline constexpr std::size_t block_classes = largest_cached_block / block_granule;

struct Slab;

struct BlockCachePart {
  Slab* current[block_classes] = {};  // the slab each class allocates from, or nullptr
  Slab* kept_newest = nullptr;  // slabs the thread filled and still owns, of any class, linked
  Slab* kept_oldest = nullptr;
  std::size_t kept_bytes = 0;
  Slab* spare = nullptr;  // empty slabs kept for reuse, of any class, linked
  std::size_t spare_bytes = 0;
  std::size_t limit = 0;    // bytes of kept and spare slabs; 0: no slabs, blocks from new
  std::uint64_t owner = 0;  // this thread's mark in the slabs it owns; 0 until set up
  bool set_up = false;      // the limit and the mark were set
};

// stacks.cpp: the thread's own stack, the runs on segments in progress (chained as the running
// cells are, and for the same reason), and free segments.
struct SegmentRun;
struct StacksPart {
  std::uintptr_t low = 0;  // the thread's own stack, [low, high), once learned
  std::uintptr_t high = 0;
  StackWindow home{0, 0};  // the window on the thread's own stack; empty if it has no room
  bool learned = false;
  SegmentRun* innermost = nullptr;  // the run on a segment that the thread is in, or nullptr
  void* pool = nullptr;             // free segments (their lowest address), linked
  std::size_t pooled = 0;
};

struct ThreadState {
  ForcingPart forcing;
  ReleasePart release;
  BlockCachePart blocks;
  StacksPart stacks;
  bool exit_armed = false;  // the thread-exit cleanup will run
  bool exited = false;      // the thread-exit cleanup has run
};

// The calling thread's record; thread_state.cpp defines it.
[[gnu::tls_model("initial-exec")]] extern constinit thread_local ThreadState thread_record;

inline ThreadState& this_thread() noexcept { return thread_record; }

// Makes sure that each subsystem's release function runs when the calling thread ends.
void arm_thread_exit(ThreadState& self) noexcept;

// The release functions, called in this order when a thread ends (each in its subsystem's file).
void empty_block_cache(ThreadState& self) noexcept;
void release_segment_pool(ThreadState& self) noexcept;

}  // namespace PropositionalLogic::detail
