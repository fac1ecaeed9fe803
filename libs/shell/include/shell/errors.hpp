#pragma once

#include <stdexcept>

namespace shell {

// A finished user-facing sentence; the dispatcher rejects the page's promise with it.
struct CommandError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Only the reason of a failed argument; the dispatcher names key and command.
struct ArgReasonError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace shell
