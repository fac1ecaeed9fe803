#include <charconv>
#include <cstdio>

#include "providers/provider_commands.hpp"
#include "shell/args.hpp"

namespace pw::providers {

using shell::ArgReasonError;
using shell::Json;

std::string to_json_text(const LlmResult& r) {
  return "{\"text\":" + Json(r.text).dump(-1, ' ', false, Json::error_handler_t::replace) +
         ",\"prompt_tokens\":" + std::to_string(r.prompt_tokens) +
         ",\"completion_tokens\":" + std::to_string(r.completion_tokens) +
         ",\"total_tokens\":" + std::to_string(r.total_tokens) + "}";
}

namespace {

// A string quoted and escaped the way the argument reader's messages show it.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    char buf[16];
    switch (c) {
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
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_float: {
      char buf[400];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.get<double>(), std::chars_format::fixed);
      std::string digits = ec == std::errc() ? std::string(buf, end) : std::to_string(v.get<double>());
      if (digits.find('.') == std::string::npos) digits += ".0";
      return "floating point `" + digits + "`";
    }
    case Json::value_t::string: return "string " + quoted(v.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "unknown";
  }
}

[[noreturn]] void invalid_type(const Json& found, const char* expected) {
  throw ArgReasonError("invalid type: " + describe(found) + ", expected " + expected);
}

[[noreturn]] void invalid_length(std::size_t n, const char* expected) {
  throw ArgReasonError("invalid length " + std::to_string(n) + ", expected " + expected);
}

const std::string& string_field(const Json& v) {
  if (!v.is_string()) invalid_type(v, "a string");
  return v.get_ref<const std::string&>();
}

ChatMessage read_message(const Json& v) {
  if (v.is_object()) {
    std::optional<std::string> role, content;
    // Members come in ascending key order, so `content` is checked before `role`.
    for (const auto& [key, value] : v.items()) {
      std::optional<std::string>* slot = key == "role" ? &role : key == "content" ? &content : nullptr;
      if (!slot) continue;
      if (*slot) throw ArgReasonError("duplicate field `" + key + "`");
      *slot = string_field(value);
    }
    if (!role) throw ArgReasonError("missing field `role`");
    if (!content) throw ArgReasonError("missing field `content`");
    return {std::move(*role), std::move(*content)};
  }
  if (v.is_array()) {
    constexpr const char* kTwo = "struct ChatMessage with 2 elements";
    if (v.empty()) invalid_length(0, kTwo);
    ChatMessage m;
    m.role = string_field(v[0]);
    if (v.size() == 1) invalid_length(1, kTwo);
    m.content = string_field(v[1]);
    if (v.size() > 2) invalid_length(v.size(), "fewer elements in array");
    return m;
  }
  invalid_type(v, "struct ChatMessage");
}

}  // namespace

std::vector<ChatMessage> read_messages(const Json& value) {
  if (!value.is_array()) invalid_type(value, "a sequence");
  std::vector<ChatMessage> out;
  out.reserve(value.size());
  for (const auto& element : value) out.push_back(read_message(element));
  return out;
}

}  // namespace pw::providers
