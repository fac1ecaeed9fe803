// Argument reading for invocations. A reader that finds the wrong kind of value
// throws ArgReasonError with only the reason; read_arg names key and command.
#pragma once

#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/errors.hpp"

namespace shell {

using Json = nlohmann::json;

// The whole sentence for a failed argument.
std::string invalid_args(const std::string& key, const std::string& command, const std::string& reason);

// "invalid type: <what was found>, expected <expected>"
std::string invalid_type(const Json& found, const std::string& expected);

std::string read_string(const Json& v);
bool read_bool(const Json& v);
std::map<std::string, std::string> read_string_map(const Json& v);
// Any JSON value, as it is.
inline Json read_value(const Json& v) { return v; }

// Looks the key up (a non-object has no keys) and reads it; failures become
// CommandError with the invalid-args sentence.
template <class Reader>
auto read_arg(const Json& args, const std::string& command, const std::string& key, Reader reader)
    -> decltype(reader(args)) {
  if (!args.is_object() || !args.contains(key))
    throw CommandError(invalid_args(key, command, "command " + command + " missing required key " + key));
  try {
    return reader(args.at(key));
  } catch (const ArgReasonError& e) {
    throw CommandError(invalid_args(key, command, e.what()));
  }
}

// Absent or null means none; anything else must be a string.
std::optional<std::string> read_optional_string_arg(const Json& args, const std::string& command,
                                                    const std::string& key);

}  // namespace shell
