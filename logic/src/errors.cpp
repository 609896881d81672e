// The errors that forcing a cell or calling a function value throws, and their messages.
#include <kestrane/logic/lazy.hpp>

#include <string>
#include <string_view>

namespace PropositionalLogic {

namespace {
constexpr std::string_view cyclic_force_cause =
    "a cell was forced while its own computation was running on the forcing thread, or on "
    "threads waiting on each other in a cycle";
// The typed constructor takes the length of this prefix as the offset of the type's name, so the
// name must follow it directly in the message.
constexpr std::string_view cyclic_force_prefix = "PropositionalLogic: cyclic force of a Lazy<";

std::string cyclic_force_message(std::string_view value_type) {
  std::string message(cyclic_force_prefix);
  message.append(value_type).append(">: ").append(cyclic_force_cause);
  return message;
}
}  // namespace

cyclic_force_error::cyclic_force_error()
    : std::logic_error(
          std::string("PropositionalLogic: cyclic force: ").append(cyclic_force_cause)) {}

// The name's place is recorded as an offset and a length, not a pointer: for "int" they are 43 and
// 3, since the prefix has 43 characters.
cyclic_force_error::cyclic_force_error(std::string_view value_type)
    : std::logic_error(cyclic_force_message(value_type)),
      type_begin_(cyclic_force_prefix.size()),
      type_size_(value_type.size()) {}

// The type's name is kept in what() itself, which every copy of the error shares.
std::string_view cyclic_force_error::value_type() const noexcept {
  // The view points into the message, so it must not outlive the last copy of the error.
  return std::string_view(what()).substr(type_begin_, type_size_);
}

empty_handle_error::empty_handle_error(const char* what) : std::logic_error(what) {}

namespace detail {

void throw_empty_handle(const EmptyHandle& what) {
  std::string message = "PropositionalLogic: ";
  // Only a function value has a second type; the sentinel of an empty cell leaves that field
  // empty.
  if (what.kind == EmptyKind::cell) {
    message.append("forced an empty Lazy<").append(what.first_type).append(">");
  } else {
    message.append("called an empty Fn<").append(what.first_type).append(", ");
    message.append(what.second_type).append(">");
  }
  // Any cause but moved_from is reported as default construction.
  if (what.cause == EmptyCause::moved_from) {
    message.append(" handle (moved from)");
  } else {
    message.append(" handle (default-constructed: assign ");
    message.append(what.kind == EmptyKind::cell ? "a cell" : "a function value");
    message.append(" to it before use)");
  }
  // std::logic_error copies the characters, so the local string may die as the exception leaves.
  throw empty_handle_error(message.c_str());
}

}  // namespace detail
}  // namespace PropositionalLogic
