// The errors that forcing a cell or calling a function value throws, and their messages.
#include <kestrane/logic/lazy.hpp>

#include <string>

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

}  // namespace detail
}  // namespace PropositionalLogic
