#include "shell/json_text.hpp"

namespace shell {
namespace {

// The library's own DOM builder, stopped at the first container past the limit.
class BoundedDomParser : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  explicit BoundedDomParser(Json& root) : json_sax_dom_parser(root, false) {}

  bool start_object(std::size_t n) { return enter() && json_sax_dom_parser::start_object(n); }
  bool start_array(std::size_t n) { return enter() && json_sax_dom_parser::start_array(n); }
  bool end_object() {
    --depth_;
    return json_sax_dom_parser::end_object();
  }
  bool end_array() {
    --depth_;
    return json_sax_dom_parser::end_array();
  }
  bool too_deep = false;

 private:
  bool enter() {
    if (++depth_ <= kMaxJsonDepth) return true;
    too_deep = true;
    return false;
  }
  std::size_t depth_ = 0;
};

// Length of the well-formed UTF-8 sequence at s[i] (no overlong form, no
// surrogate, at most U+10FFFF), else 0.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = byte(0);
  const std::size_t len = c < 0xC2 ? 0 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF5 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k)
    if ((byte(k) & 0xC0) != 0x80) return 0;
  if (c == 0xE0 && byte(1) < 0xA0) return 0;  // overlong
  if (c == 0xED && byte(1) > 0x9F) return 0;  // surrogate
  if (c == 0xF0 && byte(1) < 0x90) return 0;  // overlong
  if (c == 0xF4 && byte(1) > 0x8F) return 0;  // beyond U+10FFFF
  return len;
}

void write_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::size_t start = out.size();
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const std::size_t len = utf8_sequence(s, i);
      if (len == 0) {
        // Invalid UTF-8: the library's own replacement, for exactly its bytes.
        out.resize(start);
        out += Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
        return;
      }
      i += len - 1;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0x0F]);
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

void write_value(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::string: write_string(out, v.get_ref<const std::string&>()); return;
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        write_string(out, it.key());
        out.push_back(':');
        write_value(out, it.value());
      }
      out.push_back('}');
      return;
    }
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : v) {
        if (!first) out.push_back(',');
        first = false;
        write_value(out, element);
      }
      out.push_back(']');
      return;
    }
    default: out += v.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

// The four hex digits at text[i], if they are.
std::optional<unsigned> hex4(std::string_view text, std::size_t i) {
  if (i + 4 > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t k = i; k < i + 4; ++k) {
    const char c = text[k];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return value;
}

// The text with every escape of half a UTF-16 surrogate pair written as the
// escape of U+FFFD, or nothing when it holds none. The page's JSON.stringify writes a
// lone surrogate (text cut by UTF-16 units) as such an escape, and the library
// refuses it; the one replacement here serves every reader of outside text.
std::optional<std::string> replace_lone_surrogates(std::string_view text) {
  std::optional<std::string> out;
  std::size_t copied = 0;
  std::size_t i = text.find('\\');
  while (i != std::string_view::npos && i + 1 < text.size()) {
    const auto unit = text[i + 1] == 'u' ? hex4(text, i + 2) : std::nullopt;
    std::size_t next = i + (unit ? 6 : 2);  // past this escape
    if (unit && *unit >= 0xD800 && *unit <= 0xDFFF) {
      const bool paired = *unit <= 0xDBFF && text.substr(next, 2) == "\\u" && [&] {
        const auto low = hex4(text, next + 2);
        return low && *low >= 0xDC00 && *low <= 0xDFFF;
      }();
      if (paired) {
        next += 6;
      } else {
        if (!out) out.emplace().reserve(text.size());
        out->append(text.substr(copied, i - copied)).append("\\ufffd");
        copied = next;
      }
    }
    i = text.find('\\', next);
  }
  if (out) out->append(text.substr(copied));
  return out;
}

}  // namespace

std::string write_json_text(const Json& value) {
  std::string out;
  write_value(out, value);
  return out;
}

JsonText read_json_text(std::string_view text) {
  const auto replaced = replace_lone_surrogates(text);
  if (replaced) text = *replaced;
  Json root;
  BoundedDomParser parser(root);
  const bool ok = Json::sax_parse(text, &parser, nlohmann::detail::input_format_t::json, true);
  if (ok && !parser.is_errored()) return {std::move(root), {}, false};
  if (parser.too_deep) return {std::nullopt, "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels", true};
  return {std::nullopt, "not JSON", false};
}

}  // namespace shell
