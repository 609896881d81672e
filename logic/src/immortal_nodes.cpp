// Immortal nodes: the sentinels of empty handles and the nodes of library constants, in memory
// that the runtime takes once and never gives back.
//
// Handles designate these nodes from anywhere in the process, and the shared object that made a
// handle empty, or set it to a constant, may be unloaded while the program's handle still
// designates the node (a plugin that moved from the program's handle). So neither the node nor
// the text it reports lies in a shared object: both are taken from the heap and never freed. The
// sentinels of empty cells are the runtime's own, one per type and cause. Function nodes point to
// code of the object that made them (their entry point), so that object builds them itself, in
// memory from here, once for each time it is loaded.
//
// Invariant: a record, once on its list, is never changed, moved or freed. The lists only grow,
// by a compare-and-swap of their head, so that finding or adding a record takes no lock (a fork
// in the middle leaves nothing held) and a reader walks them without one.
#include "sanitizers.hpp"

#include <kestrane/logic/detail/handle.hpp>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace PropositionalLogic::detail {
namespace {

// A text of the runtime's, its characters right after the record.
struct TextRecord {
  const TextRecord* next;
  std::size_t size;

  std::string_view text() const noexcept { return {reinterpret_cast<const char*>(this + 1), size}; }
};

// The sentinel of the empty Lazy handles of one type (its text immortal) with one cause.
struct SentinelRecord {
  const SentinelRecord* next;
  EmptyCell cell;
};

constinit std::atomic<const TextRecord*> texts{nullptr};
constinit std::atomic<const SentinelRecord*> sentinels{nullptr};

// Memory that is never freed: kept out of the leak checker's report, since once the copy of the
// runtime that listed it is unloaded (a plugin carrying the static kernel), nothing of the
// process points to it any more.
void* allocate_forever(std::size_t size) {
  void* memory = std::malloc(size);
  if (memory == nullptr) throw std::bad_alloc();
#if defined(KESTRANE_ASAN)
  __lsan_ignore_object(memory);
#endif
  return memory;
}

// The record of `list` that `matches`, or else `fresh()`, a new record that is then listed: the
// same record for every caller, whichever thread lists it first.
template <class Record, class Matches, class Make>
const Record& find_or_list(std::atomic<const Record*>& list, Matches matches, Make fresh) {
  const Record* head = list.load(std::memory_order_acquire);
  for (const Record* record = head; record != nullptr; record = record->next) {
    if (matches(*record)) return *record;
  }
  Record* made = fresh();
  made->next = head;
  // A failed exchange reloads the head: only the records listed since need a look.
  while (!list.compare_exchange_weak(head, made, std::memory_order_release,
                                     std::memory_order_acquire)) {
    for (const Record* record = head; record != made->next; record = record->next) {
      if (matches(*record)) {
        std::free(made);  // never listed, so never seen by another thread
        return *record;
      }
    }
    made->next = head;
  }
  return *made;
}

}  // namespace

std::string_view immortal_text(std::string_view text) {
  return find_or_list(
             texts, [text](const TextRecord& record) { return record.text() == text; },
             [text] {
               auto* record = ::new (allocate_forever(sizeof(TextRecord) + text.size()))
                   TextRecord{nullptr, text.size()};
               if (!text.empty()) std::memcpy(record + 1, text.data(), text.size());
               return record;
             })
      .text();
}

void* allocate_immortal(std::size_t size) { return allocate_forever(size); }

const Node& empty_cell_sentinel(EmptyCause cause, std::string_view type) {
  const std::string_view lasting_type = immortal_text(type);
  return find_or_list(
             sentinels,
             [&](const SentinelRecord& record) {
               return record.cell.what.cause == cause &&
                      record.cell.what.first_type.data() == lasting_type.data();
             },
             [&] {
               return ::new (allocate_forever(sizeof(SentinelRecord)))
                   SentinelRecord{nullptr, EmptyCell{Node(Immortal{}, empty_state),
                                                     {EmptyKind::cell, cause, lasting_type, {}}}};
             })
      .cell.node;
}

}  // namespace PropositionalLogic::detail
