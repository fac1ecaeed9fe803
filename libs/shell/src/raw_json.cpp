#include "shell/raw_json.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <simdjson.h>

namespace shell {
namespace {

namespace od = simdjson::ondemand;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A token as the reader gives it runs up to the next one; the blanks go.
std::string_view trimmed(std::string_view token) {
  while (!token.empty() && is_space(token.back())) token.remove_suffix(1);
  return token;
}

// Whether any of the 8 bytes is a control character, a quote or a backslash.
bool needs_a_look(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  const auto has_zero = [&](std::uint64_t x) { return (x - ones) & ~x & highs; };
  const std::uint64_t below_space = (w - ones * 0x20) & ~w & highs;
  return below_space | has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\'));
}

int lower_hex(char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; }

// A string token written as write_json_text writes its value: escapes only for
// the quote, the backslash and control characters, each in its one short or
// \u00xx form. (The reader has checked that the text is valid UTF-8.)
bool written_as_we_write(std::string_view token) {
  if (token.size() < 2 || token.front() != '"' || token.back() != '"') return false;
  const char* p = token.data() + 1;
  const char* const end = token.data() + token.size() - 1;
  while (p < end) {
    if (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if (!needs_a_look(w)) {
        p += 8;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == '"') return false;
    if (c != '\\') {
      ++p;
      continue;
    }
    if (end - p < 2) return false;
    const char e = p[1];
    if (e == '"' || e == '\\' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
      p += 2;
      continue;
    }
    if (e != 'u' || end - p < 6 || p[2] != '0' || p[3] != '0' || (p[4] != '0' && p[4] != '1')) return false;
    const int low = lower_hex(p[5]);
    if (low < 0) return false;
    const int code = (p[4] - '0') * 16 + low;
    if (code == '\b' || code == '\t' || code == '\n' || code == '\f' || code == '\r') return false;
    p += 6;
  }
  return true;
}

// -?(0|[1-9][0-9]*)(.[0-9]+)?, at most 20 characters: a value read_json_text takes as it is.
bool plain_number(std::string_view t) {
  if (t.empty() || t.size() > 20) return false;
  std::size_t i = t[0] == '-' ? 1 : 0;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i - from;
  };
  const std::size_t first = i;
  const std::size_t n = digits();
  if (n == 0 || (n > 1 && t[first] == '0')) return false;
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  }
  return i == t.size();
}

class Walker {
 public:
  explicit Walker(const char* end) : end_(end) {}

  bool value(od::value v, RawJson& out, std::size_t depth) {
    od::json_type type;
    if (v.type().get(type)) return false;
    const std::string_view token = v.raw_json_token();
    switch (type) {
      case od::json_type::object:
      case od::json_type::array:
        out.text = token.substr(0, 1);
        return type == od::json_type::object ? object(v, out, depth + 1) : array(v, out, depth + 1);
      default: break;
    }
    out.text = trimmed(token);
    switch (type) {
      case od::json_type::string: out.kind = RawJson::Kind::String; return written_as_we_write(out.text);
      case od::json_type::number: out.kind = RawJson::Kind::Number; return plain_number(out.text);
      case od::json_type::boolean: {
        out.kind = RawJson::Kind::Boolean;
        bool b;
        return !v.get_bool().get(b);
      }
      case od::json_type::null: {
        out.kind = RawJson::Kind::Null;
        bool null = false;
        return !v.is_null().get(null) && null;
      }
      default: return false;
    }
  }

  bool object(od::value v, RawJson& out, std::size_t depth) {
    out.kind = RawJson::Kind::Object;
    od::object o;
    if (depth > kMaxJsonDepth || v.get_object().get(o)) return false;
    // A repeated key is looked for among the earlier ones while there are few;
    // past that, among the sorted keys once the object is read. Sorting costs
    // the same whatever keys a page crafts, where an unseeded hash set does not.
    constexpr std::size_t kScanned = 16;
    for (auto member : o) {
      od::field f;
      if (std::move(member).get(f)) return false;
      auto k = key(f.key().raw());
      if (!k) return false;
      if (out.keys.size() < kScanned && std::find(out.keys.begin(), out.keys.end(), *k) != out.keys.end()) return false;
      out.keys.push_back(*k);
      out.items.emplace_back();
      if (!value(f.value(), out.items.back(), depth)) return false;
    }
    if (out.keys.size() <= kScanned) return true;
    std::vector<std::string_view> sorted(out.keys);
    std::sort(sorted.begin(), sorted.end());
    return std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
  }

  bool array(od::value v, RawJson& out, std::size_t depth) {
    out.kind = RawJson::Kind::Array;
    od::array a;
    if (depth > kMaxJsonDepth || v.get_array().get(a)) return false;
    for (auto element : a) {
      od::value child;
      if (std::move(element).get(child)) return false;
      out.items.emplace_back();
      if (!value(child, out.items.back(), depth)) return false;
    }
    return true;
  }

 private:
  // The key from just after its opening quote to its closing one; none when it holds an escape.
  std::optional<std::string_view> key(const char* from) const {
    for (const char* p = from; p < end_; ++p) {
      if (*p == '"') return std::string_view(from, static_cast<std::size_t>(p - from));
      if (*p == '\\' || static_cast<unsigned char>(*p) < 0x20) return std::nullopt;
    }
    return std::nullopt;
  }
  const char* end_;
};

void skip_space(const char*& p, const char* end) {
  while (p < end && is_space(*p)) ++p;
}

bool expect(const char*& p, const char* end, char c) {
  skip_space(p, end);
  if (p == end || *p != c) return false;
  ++p;
  return true;
}

// The tree against the text, token by token, stepping over each scalar whole:
// every separator where the grammar puts it and nothing else between tokens.
// The reader's iteration passes over some malformed separators; this does not.
bool laid_out(const RawJson& v, const char*& p, const char* end) {
  skip_space(p, end);
  if (p != v.text.data()) return false;
  if (v.kind != RawJson::Kind::Object && v.kind != RawJson::Kind::Array) {
    p += v.text.size();
    return true;
  }
  const bool object = v.kind == RawJson::Kind::Object;
  ++p;
  for (std::size_t i = 0; i < v.items.size(); ++i) {
    if (i > 0 && !expect(p, end, ',')) return false;
    if (object) {
      if (!expect(p, end, '"') || p != v.keys[i].data()) return false;
      p += v.keys[i].size();
      if (!expect(p, end, '"') || !expect(p, end, ':')) return false;
    }
    if (!laid_out(v.items[i], p, end)) return false;
  }
  return expect(p, end, object ? '}' : ']');
}

od::parser& thread_parser() {
  // Kept per thread: its buffers are sized to the largest text it has read.
  thread_local od::parser parser;
  return parser;
}

}  // namespace

const RawJson* RawJson::find(std::string_view key) const {
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == key) return &items[i];
  return nullptr;
}

std::string RawJson::string_value() const {
  std::string out;
  if (text.size() < 2) return out;
  out.reserve(text.size() - 2);
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    switch (const char e = text[++i]) {
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u':
        out.push_back(static_cast<char>((text[i + 3] - '0') * 16 + lower_hex(text[i + 4])));
        i += 4;
        break;
      default: out.push_back(e);
    }
  }
  return out;
}

std::unique_ptr<const RawDocument> read_raw_json(std::string_view text) {
  // A byte-order mark is skipped by read_json_text; such texts are left to it.
  if (text.empty() || static_cast<unsigned char>(text[0]) == 0xEF) return nullptr;
  auto doc = std::make_unique<RawDocument>();
  doc->text.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  doc->text.assign(text);
  const simdjson::padded_string_view padded(doc->text.data(), doc->text.size(), doc->text.capacity());
  od::document d;
  if (thread_parser().iterate(padded).get(d)) return nullptr;
  od::value root;
  if (d.get_value().get(root)) return nullptr;
  Walker walker(doc->text.data() + doc->text.size());
  if (!walker.value(root, doc->root, 0)) return nullptr;
  const char* p = doc->text.data();
  const char* const end = p + doc->text.size();
  if (!laid_out(doc->root, p, end)) return nullptr;
  skip_space(p, end);
  if (p != end) return nullptr;
  if (doc->root.kind != RawJson::Kind::Object && doc->root.kind != RawJson::Kind::Array) return nullptr;
  return doc;
}

std::optional<RawInvocation> read_raw_invocation(std::string_view text) {
  std::shared_ptr<const RawDocument> doc = read_raw_json(text);
  if (!doc) return std::nullopt;
  const RawJson& root = doc->root;
  if (root.kind != RawJson::Kind::Object || root.keys.size() != 2) return std::nullopt;
  const RawJson* cmd = root.find("cmd");
  const RawJson* args = root.find("args");
  if (!cmd || !cmd->is_string() || !args || args->kind != RawJson::Kind::Object) return std::nullopt;
  return RawInvocation{cmd->string_value(), std::move(doc)};
}

std::optional<std::string_view> leading_command(std::string_view text) {
  constexpr std::string_view kStart = R"({"cmd":")";
  if (!text.starts_with(kStart)) return std::nullopt;
  text.remove_prefix(kStart.size());
  const auto end = text.find_first_of("\"\\");
  if (end == std::string_view::npos || text[end] != '"') return std::nullopt;
  return text.substr(0, end);
}

Json to_json(const RawJson& v) {
  switch (v.kind) {
    case RawJson::Kind::Null: return nullptr;
    case RawJson::Kind::String: return v.string_value();
    case RawJson::Kind::Boolean:
    case RawJson::Kind::Number: return Json::parse(v.text);
    case RawJson::Kind::Array: {
      Json out = Json::array();
      for (const auto& item : v.items) out.push_back(to_json(item));
      return out;
    }
    case RawJson::Kind::Object: {
      Json out = Json::object();
      for (std::size_t i = 0; i < v.keys.size(); ++i) out[std::string(v.keys[i])] = to_json(v.items[i]);
      return out;
    }
  }
  return nullptr;
}

}  // namespace shell
