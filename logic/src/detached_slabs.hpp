// Detached slabs: slabs that no thread owns. Every free into one, its former owner's included,
// goes onto its remote list, and the remote word (slab.hpp) counts them, so that whichever thread
// frees the last block out knows the slab is empty, owner or not. A detached slab with a quarter
// of its blocks free is listed in the depot, where a thread that needs a slab of the class adopts
// it; an empty one is settled: kept as a spare by its former owner, pooled, or given back.
//
// Invariant: a free is the freer's last touch of the slab, but for what it calls for: listing the
// slab (which no one settles before it is in the list), or settling it (the emptied bit gives it
// to the freer alone). The last block of a listed slab is the exception: from the moment it is
// back, the thread that listed the slab, or one that adopts it, may settle and unmap it, so that
// free is made with the depot's mutex held, under which the slab is settled or left to whoever
// listed or adopted it.
#pragma once

#include "slab.hpp"

#include <cstddef>
#include <cstdint>

namespace PropositionalLogic::detail {

// Another thread's free, or any free into a detached slab.
void free_elsewhere(Slab* slab, void* block) noexcept;

// The owner (owner_mark) lets go of a slab it holds: from now on every free into it goes onto
// its remote list. With `release_when_empty`, the slab goes back to the system once empty.
void detach(Slab* slab, std::uint64_t owner_mark, bool release_when_empty) noexcept;

// Takes a listed slab of the class from the depot and makes it owner_mark's, or nullptr.
Slab* adopt(std::uint64_t owner_mark, std::size_t which) noexcept;

}  // namespace PropositionalLogic::detail
