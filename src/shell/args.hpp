// Argument reading for invocations. A reader that finds the wrong kind of value
// throws ArgReasonError with only the reason; the dispatcher names key and command.
#pragma once

#include <stdexcept>
#include <string>

namespace shell {

struct ArgReasonError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace shell
