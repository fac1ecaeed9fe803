// Reading JSON text that comes from outside (files, the page, the network).
// Values nested deeper than kMaxJsonDepth are refused while they are read,
// before anything recursive (a copy, a dump) can exhaust the stack on them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/app.hpp"

namespace shell {

inline constexpr std::size_t kMaxJsonDepth = 128;

struct JsonText {
  // Set when the text is one JSON value nested at most kMaxJsonDepth levels.
  std::optional<Json> value;
  // Otherwise why not: "not JSON" or "nested deeper than 128 levels" (never the
  // text itself, which may hold a secret).
  std::string error;
  bool too_deep = false;
};

JsonText read_json_text(std::string_view text);

// Compact JSON text of a value: the same bytes as the library's
// dump(-1, ' ', false, replace) (UTF-8 kept, invalid UTF-8 replaced), written
// without its per-byte decoding of every string, which dominates the cost of a
// long transcript.
std::string write_json_text(const Json& value);

}  // namespace shell
