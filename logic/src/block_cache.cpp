// The memory that cells and function values are made of: each thread's slabs, and the depot that
// passes slabs between threads and back to the system.
//
// A program makes and drops many small blocks, often on one thread, often in bursts, and often
// drops on one thread what another made. Blocks of up to largest_cached_block bytes are carved
// from slabs: 64 KiB, aligned to their size, each holding blocks of one 8-byte size class behind a
// header. A block carries no header of its own: its slab is found by masking its address. Larger
// blocks come from operator new.
//
// A slab is, at any moment, in one of these hands:
//  - attached: some thread's, the owner's: its current slab for the class, the one it allocates
//    from, or one it has filled and keeps. Only the owner takes blocks from it and frees into it
//    directly, with no atomic operation: a pop or a push on the slab's free list. Other threads
//    push the blocks they free onto the slab's remote list (a lock-free stack in the remote word);
//    the owner takes the whole list when its free list runs dry.
//  - kept: when its current slab has no free block left, the owner keeps it, newest first, within
//    its limit (shared with its spares), and looks through the slabs it keeps for one with a
//    quarter of its blocks free (its own frees or others') before it takes a slab from elsewhere.
//    So a thread that builds, forces and drops a structure again and again frees into its own
//    slabs with plain pushes and finds them again. A thread that sits idle holds at most its
//    limit of kept slabs, whoever freed their blocks.
//  - detached: no thread's. The owner lets go of a kept slab when the slabs it keeps pass its
//    limit (the oldest first), and of every slab it holds when the thread ends and when its limit
//    becomes 0. Every free into a detached slab, the former owner's included, goes onto the remote
//    list, and the remote word counts them, so that whichever thread frees the last block out
//    knows the slab is empty, owner or not. A detached slab with a quarter of its blocks free is
//    listed in the depot, where the next thread that needs a slab of the class adopts it and
//    allocates from its free blocks.
//  - empty: its last block is back. The thread that brought it back keeps it as a spare if the
//    slab was its own and its limit has room; otherwise the slab goes to the depot's pool, where
//    any thread takes it for any class, or, when the owner had set its limit to 0, straight back
//    to the system (see below).
//
// The pool gives memory back in bulk and after a delay: slabs are mapped sixteen at a time, a run
// (the others wait in the pool, untouched), and a slab that has waited in the pool for
// idle_lifetime goes back to the system at the next allocation that the thread's current slab
// does not serve (one from operator new included: a thread with a limit of 0, a large block), or
// at once on trim_block_cache(). A burst that builds and drops a million cells thus finds its
// memory again in the next burst instead of mapping and faulting it in anew, and memory that
// nobody reuses goes back within about a second of any such activity. A process that only
// allocates from its current slabs and frees, or does nothing, keeps its pool.
//
// Memory goes back to the system a run at a time, unmapped whole once the depot holds every slab
// of the run; any other slab going back keeps its place, its header's page and its run's mapping
// and gives back the rest of its memory (given back; reused before a new run is mapped). So
// memory goes back with one system call per slab or run, and no number of survivors scattered
// over runs splits a mapping, which would bring the process to the system's limit on mappings.
//
// Who may touch what:
//  - A slab's owner-side fields (free, fresh, end, in_use) belong to its owner while attached, and
//    otherwise to the one thread that holds it alone: the one that adopts it from the depot, or
//    the one that freed its last block. They pass between threads through the release and
//    acquire of the remote word or of the depot's mutex.
//  - The remote word changes only by compare-and-swap; while a slab is attached, only its owner
//    takes the list or sets the detached bit.
//  - Depot lists, the `previous`/`next` links of a slab in them and `in_partial` are guarded by
//    the depot's mutex (clang's thread-safety analysis checks the lists and `in_partial`); a
//    thread's kept and spare lists are the thread's alone.
//
// With a limit of 0 the thread uses no slabs: its blocks come from operator new, and free_block
// tells them from slab blocks through a map of which 64 KiB chunks of the address space are
// slabs, so a block goes back where it came from whatever the limits are by then. Under
// AddressSanitizer no slab is ever made, so that it sees every block come and go, nor in the
// portable runtime, whose platform layer maps no memory.
//
// Blocks are aligned for any payload they may hold: a block's size is a multiple of its alignment
// (at most max_payload_alignment), and blocks start at the header's end, a multiple of 16, and
// follow each other at their size.
//
// The rooms, each with its invariant at its top:
//   slab.hpp            one slab: size classes, the header, the remote word, the holder's
//   operations slab_memory.hpp     mapping runs of slabs, knowing a block's slab, giving memory
//   back thread_cache.hpp    the thread's current, kept and spare slabs; the slow path of
//   allocation detached_slabs.hpp  frees into slabs no thread owns, listing, settling and adopting
//   them depot.hpp           the lists between threads: listed slabs, the pool, slabs given back
// This file holds the entry points: the fast paths of allocating and freeing a block, and the
// process-wide operations and observations.
#include "block_cache.hpp"

#include "depot.hpp"
#include "detached_slabs.hpp"
#include "slab.hpp"
#include "slab_memory.hpp"
#include "thread_cache.hpp"

#include <kestrane/logic/detail/runtime.hpp>
#include <kestrane/logic/memory.hpp>

#include <atomic>
#include <cstddef>
#include <new>

namespace PropositionalLogic {
namespace detail {

void* allocate_block(std::size_t size) {
  if (size > largest_cached_block) {
    give_back_expired();
    return ::operator new(size);
  }
  const std::size_t which = block_class(size);
  if (Slab* slab = thread_cache.current[which]) [[likely]] {
    if (slab->free != nullptr) [[likely]]
      return take_block(slab);
  }
  return allocate_slow(which);
}

void free_block(void* block, std::size_t size) noexcept {
  if (size <= largest_cached_block) {
    if (Slab* slab = slab_of(block)) {
      if (slab->owner.load(std::memory_order_relaxed) == thread_cache.owner) [[likely]] {
        next_of(block) = slab->free;
        slab->free = block;
        --slab->in_use;
        return;
      }
      free_elsewhere(slab, block);
      return;
    }
  }
  ::operator delete(block);
}

std::size_t mapped_slab_bytes() noexcept { return mapped_bytes.load(std::memory_order_relaxed); }

std::size_t idle_slab_bytes() noexcept { return idle_bytes.load(std::memory_order_relaxed); }

std::size_t slab_system_calls() noexcept { return system_calls.load(std::memory_order_relaxed); }

std::size_t slab_bytes_in_use() noexcept {
  const ThreadCache& cache = thread_cache;
  std::size_t free_space = 0;
  const auto add_free_space = [&free_space](const Slab* slab) {
    free_space += std::size_t{class_capacity(slab->which) - slab->in_use} * slab->block_size;
  };
  for (const Slab* slab : cache.current) {
    if (slab != nullptr) add_free_space(slab);
  }
  for (const Slab* slab = cache.kept_newest; slab != nullptr; slab = slab->next) {
    add_free_space(slab);
  }
  return mapped_slab_bytes() - idle_slab_bytes() - free_space;
}

}  // namespace detail

std::size_t trim_block_cache() noexcept {
  detail::Unmapping unmapping;
  {
    const detail::DepotLock lock;
    detail::take_expired(unmapping, 0, true);
  }
  return unmapping.flush();
}

}  // namespace PropositionalLogic
