/*
 * Checks the kind of JSON argument values and words the errors. The plain readers throw
 * ArgReasonError with the reason alone, and read_optional_string_arg adds key and command and
 * rethrows it as CommandError.
 */
#include "shell/args.hpp"


namespace shell {

std::string invalid_args(const std::string& key, const std::string& command, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

// Signed and unsigned numbers are both worded as integers. A 5 where a string belongs gives
// "invalid type: integer `5`, expected a string". Strings get no backticks, as dump already quotes
// them.
static std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + v.dump() + "`";
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::string: return "string " + v.dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const Json& found, const std::string& expected) {
  return "invalid type: " + describe(found) + ", expected " + expected;
}

std::string read_string(const Json& v) {
  if (!v.is_string()) throw ArgReasonError(invalid_type(v, "a string"));
  return v.get<std::string>();
}

bool read_bool(const Json& v) {
  if (!v.is_boolean()) throw ArgReasonError(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

// One value that is not a string rejects the whole map, and the reason does not name its key.
std::map<std::string, std::string> read_string_map(const Json& v) {
  if (!v.is_object()) throw ArgReasonError(invalid_type(v, "a map"));
  std::map<std::string, std::string> out;
  for (auto& [k, val] : v.items()) out.emplace(k, read_string(val));
  return out;
}

std::optional<std::string> read_optional_string_arg(const Json& args, const std::string& command,
                                                    const std::string& key) {
  // Missing and null both mean absent, while an empty string is returned as a value. contains must
  // come before at, which throws on a missing key.
  if (!args.is_object() || !args.contains(key) || args.at(key).is_null()) return std::nullopt;
  try {
    return read_string(args.at(key));
  } catch (const ArgReasonError& e) {
    throw CommandError(invalid_args(key, command, e.what()));
  }
}

}  // namespace shell
