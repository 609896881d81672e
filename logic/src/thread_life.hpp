// Thread life: what the runtime does for a thread when the thread ends.
//
// Each subsystem keeps what it needs per thread in a constinit thread_local of its own, in its own
// source file, so that the paths that run often (claiming a cell, caching a block, checking the
// stack) reach it with one address computation and no lazy initialisation, and no other
// subsystem touches it. Each is declared with KESTRANE_THREAD_LOCAL_MODEL (runtime.hpp): the
// shared library's copy takes them from the static TLS block, the static kernel's copy leaves
// that block to the objects that need it, since any number of plugins may carry one. Those records
// are zero-initialised when the thread starts and have no destructor: they outlive every
// thread_local destructor of the thread.
//
// A subsystem that acquires a resource for the thread (a cached block, a stack segment) first
// calls arm_thread_exit(). When the thread ends, thread life then calls each subsystem's exit
// step once, in this order:
//
//   1. block_cache_thread_exit()   (block_cache.hpp)  lets go of the thread's slabs
//   2. segment_pool_thread_exit()  (segment_pool.hpp) unmaps the thread's free stack segments
//
// The other subsystems hold nothing to give back: a thread's running cells and its entry in the
// wait-for graph live in its frames, and its id and release loop are plain values. The blocks go
// first: nothing the block cache does needs a segment. After its step a subsystem
// still works for the thread, without caching: what a later destructor of another thread_local
// does (dropping cells, forcing them) gives its resources back as it goes.
#pragma once

namespace PropositionalLogic::detail {

// Makes sure that the exit steps run when the calling thread ends. Cheap after the first call.
void arm_thread_exit() noexcept;

}  // namespace PropositionalLogic::detail
