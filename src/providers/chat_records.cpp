/*
 * Reads provider and relay requests into records and writes an LlmResult back as JSON text. A raw
 * invocation goes through read_plain first, which keeps the prompt and messages as views of the
 * page's own JSON text; if that gives up, the request is decoded and read by the Json overload,
 * which can name the bad argument. wire_text offers both kinds in one form: encoded JSON strings
 * with an owner that keeps them alive.
 */
#include <deque>

#include "providers/provider_commands.hpp"
#include "shell/args.hpp"
#include "shell/json_text.hpp"

namespace pw::providers {

using shell::ArgReasonError;
using shell::Json;

std::string to_json_text(const LlmResult& r) {
  // The replace handler writes U+FFFD for invalid UTF-8, where a plain dump would throw and the
  // whole answer would be lost.
  return "{\"text\":" + Json(r.text).dump(-1, ' ', false, Json::error_handler_t::replace) +
         ",\"prompt_tokens\":" + std::to_string(r.prompt_tokens) +
         ",\"completion_tokens\":" + std::to_string(r.completion_tokens) +
         ",\"total_tokens\":" + std::to_string(r.total_tokens) + "}";
}

namespace {

[[noreturn]] void invalid_type(const Json& found, const char* expected) {
  throw ArgReasonError(shell::invalid_type(found, expected));
}

[[noreturn]] void invalid_length(std::size_t n, const char* expected) {
  throw ArgReasonError("invalid length " + std::to_string(n) + ", expected " + expected);
}

// The reference points into v, so it must be copied before v goes away.
const std::string& string_field(const Json& v) {
  if (!v.is_string()) invalid_type(v, "a string");
  return v.get_ref<const std::string&>();
}

// Takes {"role":"user","content":"hi"} or the pair ["user","hi"] and gives the same message for
// both. Unknown members of an object are ignored.
ChatMessage read_message(const Json& v) {
  if (v.is_object()) {
    // Optionals tell a missing field from an empty one: "" is accepted as content.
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
    // Length checks alternate with the reads, so the leftmost fault is the one reported: [5] fails
    // on the type of 5, ["user"] on length 1, and a third element counts only after two good
    // strings.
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

// The order of the reads decides which sentence the page gets when several arguments are bad, so
// moving a line changes the reported error.
LlmRequest LlmRequest::read(const Json& args, const std::string& command, bool names_provider) {
  LlmRequest r;
  if (names_provider) {
    r.provider = shell::read_arg(args, command, "provider", shell::read_string);
    r.base_url = shell::read_arg(args, command, "baseUrl", shell::read_string);
  }
  r.model = shell::read_arg(args, command, "model", shell::read_string);
  r.system_prompt = shell::read_arg(args, command, "systemPrompt", shell::read_string);
  r.messages = shell::read_arg(args, command, "messages", read_messages);
  r.api_key_override = shell::read_optional_string_arg(args, command, "apiKeyOverride");
  return r;
}

namespace {

using shell::RawJson;

// The common case, read without decoding the long strings: every argument
// present and of its kind. Anything else is none, and the request is read
// again as JSON, for the sentence of the first bad argument.
std::optional<LlmRequest> read_plain(const std::shared_ptr<const shell::RawInvocation>& raw, bool names_provider) {
  const RawJson& args = raw->args();
  LlmRequest r;
  // Decodes one argument into out; false means that it is missing or not a string.
  const auto text = [&](const char* key, std::string& out) {
    const RawJson* v = args.find(key);
    if (!v || !v->is_string()) return false;
    out = v->string_value();
    return true;
  };
  if (names_provider && (!text("provider", r.provider) || !text("baseUrl", r.base_url))) return std::nullopt;
  if (!text("model", r.model)) return std::nullopt;
  const RawJson* prompt = args.find("systemPrompt");
  const RawJson* messages = args.find("messages");
  if (!prompt || !prompt->is_string() || !messages || messages->kind != RawJson::Kind::Array) return std::nullopt;
  // The prompt and messages are views into raw's text, not copies. Storing raw beside them shares
  // its ownership, which keeps the views valid.
  WireText wire{prompt->text, {}, raw};
  wire.messages.reserve(messages->items.size());
  for (const RawJson& m : messages->items) {
    // In a pair the position decides, role first and content second; otherwise both are looked up
    // by name.
    const bool pair = m.kind == RawJson::Kind::Array && m.items.size() == 2;
    const RawJson* role = pair ? &m.items[0] : m.find("role");
    const RawJson* content = pair ? &m.items[1] : m.find("content");
    if (!role || !content || !role->is_string() || !content->is_string()) return std::nullopt;
    wire.messages.emplace_back(role->text, content->text);
  }
  // An override of null is treated like a missing one and leaves api_key_override unset.
  if (const RawJson* key = args.find("apiKeyOverride"); key && key->kind != RawJson::Kind::Null) {
    if (!key->is_string()) return std::nullopt;
    r.api_key_override = key->string_value();
  }
  // On this road system_prompt and messages stay empty, so code that needs them must go through
  // wire_text().
  r.wire = std::move(wire);
  return r;
}

}  // namespace

LlmRequest LlmRequest::read(const std::shared_ptr<const shell::RawInvocation>& raw, const std::string& command,
                            bool names_provider) {
  if (auto plain = read_plain(raw, names_provider)) return std::move(*plain);
  // The raw reader accepts only what the JSON reader reads as the same value.
  return read(shell::to_json(raw->args()), command, names_provider);
}

WireText LlmRequest::wire_text() const {
  // Copies the views and a share of their owner, not the texts.
  if (wire) return *wire;
  // A deque does not move its elements when it grows at the end. In a vector, growth could move
  // the strings and break the views already handed out.
  auto texts = std::make_shared<std::deque<std::string>>();
  const auto keep = [&](const std::string& s) -> std::string_view {
    return texts->emplace_back(shell::write_json_text(shell::Json(s)));
  };
  // texts goes along as the owner, so the views outlive this function.
  WireText out{keep(system_prompt), {}, texts};
  out.messages.reserve(messages.size());
  for (const auto& m : messages) out.messages.emplace_back(keep(m.role), keep(m.content));
  return out;
}

GateRelayRequest GateRelayRequest::read(const Json& args, const std::string& command) {
  GateRelayRequest r;
  r.endpoint = shell::read_arg(args, command, "endpoint", shell::read_string);
  // The payload may be any JSON value; its shape is not checked here.
  r.payload = shell::read_arg(args, command, "payload", shell::read_value);
  return r;
}

std::vector<ChatMessage> read_messages(const Json& value) {
  if (!value.is_array()) invalid_type(value, "a sequence");
  std::vector<ChatMessage> out;
  out.reserve(value.size());
  // The first bad element throws and the messages read so far are dropped. An empty array gives an
  // empty list.
  for (const auto& element : value) out.push_back(read_message(element));
  return out;
}

}  // namespace pw::providers
