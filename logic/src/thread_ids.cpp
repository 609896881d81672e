// Thread ids (see thread_ids.hpp).
#include "thread_ids.hpp"

#include "control_word.hpp"
#include "fork.hpp"
#include "platform.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace PropositionalLogic::detail {

KESTRANE_THREAD_LOCAL_MODEL constinit thread_local std::uint32_t known_thread_id = 0;

namespace {

// Ends the process, since an id cut down to fit could match another thread's and confuse the two
// as owners.
[[noreturn]] void stop_for_id(std::uint64_t id) noexcept {
  std::fprintf(stderr,
               "PropositionalLogic: thread id %llu does not fit a cell's owner field (below "
               "%llu); the runtime cannot tell this thread apart from others\n",
               static_cast<unsigned long long>(id), static_cast<unsigned long long>(owner_limit));
  std::abort();
}

}  // namespace

std::uint32_t learn_thread_id() {
  // Runs again for each thread that learns an id, and after forget_thread_id, so it must tolerate
  // repeated calls.
  register_fork_handlers();
  const std::uint64_t id = platform::current_thread_id();
  // Tested at full width, before the cast below can drop bits; 0 is refused because
  // known_thread_id uses it for "not learned".
  if (id == 0 || id >= owner_limit) [[unlikely]]
    stop_for_id(id);
  known_thread_id = static_cast<std::uint32_t>(id);
  return known_thread_id;
}

// The 0 left behind sends the next this_thread_id() back through learn_thread_id().
std::uint32_t forget_thread_id() noexcept { return std::exchange(known_thread_id, 0); }

// Asks the platform on each call, neither reading nor setting known_thread_id, and registers no
// fork handlers.
std::uint64_t runtime_thread_id() noexcept { return platform::current_thread_id(); }

}  // namespace PropositionalLogic::detail
