/*
 * Reads command arguments out of JSON and words the errors for those of the wrong type. The read
 * functions throw ArgReasonError with the bare reason, since they know neither key nor command.
 * read_optional_string_arg catches it and throws a CommandError that names both. With 5 under
 * `path` for command `open` the text is: invalid args `path` for command `open`: invalid type:
 * integer `5`, expected a string.
 */
#include "shell/args.hpp"

#include <charconv>
#include <cstdio>

namespace shell {

std::string invalid_args(const std::string& key, const std::string& command, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

namespace {

// A string quoted and escaped the way the argument reader's messages show it.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    char buf[16];
    switch (c) {
      // continue moves the for loop on, past the general escapes and the plain copy below the
      // switch.
      case '\0': out += "\\0"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      std::snprintf(buf, sizeof buf, "\\u{%x}", c);
      out += buf;
    } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      // C1 controls are not printable either.
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned char>(s[++i]));
      out += buf;
    } else {
      out.push_back(s[i]);
    }
  }
  return out + "\"";
}

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    // Unsigned has its own case because values above the signed 64-bit maximum would come out
    // negative through the one below.
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_float: {
      char buf[400];
      // Fixed notation writes out all places, so a double near the top of its range takes over 300
      // characters; the buffer has room for that.
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.get<double>(), std::chars_format::fixed);
      std::string digits = ec == std::errc() ? std::string(buf, end) : std::to_string(v.get<double>());
      // A whole number gets a fraction so that it does not read as an integer: 1.0 is written as
      // "1" and becomes "1.0".
      if (digits.find('.') == std::string::npos) digits += ".0";
      return "floating point `" + digits + "`";
    }
    case Json::value_t::string: return "string " + quoted(v.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "unknown";
  }
}

}  // namespace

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

std::map<std::string, std::string> read_string_map(const Json& v) {
  if (!v.is_object()) throw ArgReasonError(invalid_type(v, "a map"));
  std::map<std::string, std::string> out;
  // The first value that is not a string ends the whole read, and the entries gathered so far are
  // dropped. The reason does not say which key it was.
  for (auto& [k, val] : v.items()) out.emplace(k, read_string(val));
  return out;
}

std::optional<std::string> read_optional_string_arg(const Json& args, const std::string& command,
                                                    const std::string& key) {
  // Arguments that are no object, a missing key and an explicit null all count as not given; only
  // a present value of another type is an error.
  if (!args.is_object() || !args.contains(key) || args.at(key).is_null()) return std::nullopt;
  try {
    return read_string(args.at(key));
  } catch (const ArgReasonError& e) {
    throw CommandError(invalid_args(key, command, e.what()));
  }
}

}  // namespace shell
