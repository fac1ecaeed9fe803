/*
 * Turns one LlmRequest into the HTTP call of the chosen provider and its JSON answer into an
 * LlmResult. Each call resolves the key, takes the request's wire text, joins the body by hand,
 * posts it and picks the reply and token counts out of the answer. The two OpenAI-style commands
 * share one body writer and differ in key and address, while Claude and Gemini write their own.
 * The short forms at the end supply the built-in endpoints.
 */
#include "build_settings.hpp"
#include "providers/call_road.hpp"
#include "providers/provider_commands.hpp"
#include "shell/json_text.hpp"

namespace pw::providers {

using shell::CommandError;
using shell::Json;

Endpoints Endpoints::built_in() {
  return {.openai_base = settings::kOpenAiBase,
          .anthropic_base = settings::kAnthropicBase,
          .gemini_base = settings::kGeminiBase,
          .xai = settings::kXaiEndpoint,
          .groq = settings::kGroqEndpoint,
          .mistral = settings::kMistralEndpoint,
          .perplexity = settings::kPerplexityEndpoint};
}

// Works byte by byte, so multi-byte UTF-8 gives one escape per byte. For "a/b" the slash is 0x2F:
// the high half picks '2', the low half 'F', and the result is "a%2Fb".
std::string percent_encode_segment(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: where char is signed, one from 0x80 up would be negative and c >>
  // 4 would index outside kHex.
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

namespace {

// The bodies are written as text, so that the page's strings go in as it wrote
// them; each object's keys stand in ascending order, as the JSON writer puts them.
std::size_t wire_size(const WireText& w) {
  // An estimate for reserve only; too small a value costs a reallocation, not a wrong body. The 40
  // per message covers the punctuation and key names around it, of which Gemini's form needs the
  // most, up to 37 bytes.
  std::size_t n = w.system_prompt.size() + 128;
  for (const auto& [role, content] : w.messages) n += role.size() + content.size() + 40;
  return n;
}

std::string json_string(const std::string& s) { return shell::write_json_text(Json(s)); }

// OpenAI Chat Completions, also spoken by the compatible providers.
LlmResult openai_style_call(const std::string& url, const std::string& key, const LlmRequest& r) {
  // The views in w point into memory that its owner keeps alive, so w must last until the body is
  // complete.
  const WireText w = r.wire_text();
  std::string body;
  body.reserve(wire_size(w) + r.model.size());
  body += R"({"max_tokens":4096,"messages":[{"content":)";
  // Already quoted and escaped; passing it through json_string would quote it a second time. The
  // model name is plain text and does need that step.
  body += w.system_prompt;
  body += R"(,"role":"system"})";
  for (const auto& [role, content] : w.messages) {
    body += R"(,{"content":)";
    body += content;
    body += R"(,"role":)";
    body += role;
    body += '}';
  }
  body += R"(],"model":)";
  body += json_string(r.model);
  body += R"(,"temperature":0.7})";
  const Json answer = post_json_text(kLlmProvider, url, {{"Authorization", "Bearer " + key}}, body);
  return {read_text(answer, {"choices", kFirst, "message", "content"}), read_count(answer, {"usage", "prompt_tokens"}),
          read_count(answer, {"usage", "completion_tokens"}), read_count(answer, {"usage", "total_tokens"})};
}

}  // namespace

LlmResult call_openai_at(const Endpoints& at, ApiKeyStore& store, const LlmRequest& r) {
  const auto key = resolve_api_key(store, "openai", r.api_key_override);
  return openai_style_call(at.openai_base + "/v1/chat/completions", key, r);
}

LlmResult call_openai_compatible_at(const Endpoints& at, ApiKeyStore& store, const LlmRequest& r) {
  // The key comes first: a missing key is reported even for a provider without an endpoint.
  const auto key = resolve_api_key(store, r.provider, r.api_key_override);
  // A given base_url wins over the provider's name and is used whole, with no path added. Only an
  // empty one leads to the name lookup, where an unlisted provider throws.
  std::string url = r.base_url;
  if (url.empty()) {
    if (r.provider == "xai")
      url = at.xai;
    else if (r.provider == "groq")
      url = at.groq;
    else if (r.provider == "mistral")
      url = at.mistral;
    else if (r.provider == "perplexity")
      url = at.perplexity;
    else
      throw CommandError("Unknown provider: " + r.provider);
  }
  return openai_style_call(url, key, r);
}

// Anthropic takes the system prompt as a top-level field, not as a message, so it is written after
// the model.
LlmResult call_claude_at(const Endpoints& at, ApiKeyStore& store, const LlmRequest& r) {
  const auto key = resolve_api_key(store, "claude", r.api_key_override);
  const WireText w = r.wire_text();
  std::string body;
  body.reserve(wire_size(w) + r.model.size());
  body += R"({"max_tokens":4096,"messages":[)";
  bool first = true;
  for (const auto& [role, content] : w.messages) {
    body += first ? R"({"content":)" : R"(,{"content":)";
    first = false;
    body += content;
    body += R"(,"role":)";
    // Roles are JSON texts, so the comparison includes the quotes. A system role is not accepted
    // inside this message list and is sent as user; other roles pass unchanged.
    body += role == R"("system")" ? std::string_view(R"("user")") : role;
    body += '}';
  }
  body += R"(],"model":)";
  body += json_string(r.model);
  body += R"(,"system":)";
  body += w.system_prompt;
  body += '}';
  const Json answer = post_json_text(kLlmProvider, at.anthropic_base + "/v1/messages",
                                     {{"x-api-key", key}, {"anthropic-version", "2023-06-01"}}, body);
  // Anthropic's usage has no total, so the field starts at 0 and is summed below: 12 input and 30
  // output tokens give 42.
  LlmResult result{read_text(answer, {"content", kFirst, "text"}), read_count(answer, {"usage", "input_tokens"}),
                   read_count(answer, {"usage", "output_tokens"}), 0};
  result.total_tokens = result.prompt_tokens + result.completion_tokens;  // wraps in 32 bits
  return result;
}

LlmResult call_gemini_at(const Endpoints& at, ApiKeyStore& store, const LlmRequest& r) {
  const auto key = resolve_api_key(store, "gemini", r.api_key_override);
  const WireText w = r.wire_text();
  std::string body;
  body.reserve(wire_size(w));
  body += R"({"contents":[)";
  bool first = true;
  for (const auto& [role, content] : w.messages) {
    body += first ? R"({"parts":[{"text":)" : R"(,{"parts":[{"text":)";
    first = false;
    body += content;
    // Gemini calls the assistant's side "model"; every other role, system included, becomes
    // "user".
    body += role == R"("assistant")" ? R"(}],"role":"model"})" : R"(}],"role":"user"})";
  }
  body += R"(],"generationConfig":{"maxOutputTokens":4096,"temperature":0.7})";
  // In wire text an empty prompt is two quote characters, not a zero-length string. The
  // instruction is then left out of the body altogether.
  if (w.system_prompt != R"("")") {
    body += R"(,"systemInstruction":{"parts":[{"text":)";
    body += w.system_prompt;
    body += "}]}";
  }
  body += '}';
  // Gemini takes the model in the path, not the body. Encoding keeps a slash or question mark in
  // the name from changing the address; the ":generateContent" suffix is added afterwards so that
  // its colon stays literal.
  const std::string url = at.gemini_base + "/v1beta/models/" + percent_encode_segment(r.model) + ":generateContent";
  const Json answer = post_json_text(kLlmProvider, url, {{"x-goog-api-key", key}}, body);
  return {read_text(answer, {"candidates", kFirst, "content", "parts", kFirst, "text"}),
          read_count(answer, {"usageMetadata", "promptTokenCount"}),
          read_count(answer, {"usageMetadata", "candidatesTokenCount"}),
          read_count(answer, {"usageMetadata", "totalTokenCount"})};
}

LlmResult call_claude(ApiKeyStore& s, const LlmRequest& r) { return call_claude_at(Endpoints::built_in(), s, r); }
LlmResult call_openai(ApiKeyStore& s, const LlmRequest& r) { return call_openai_at(Endpoints::built_in(), s, r); }
LlmResult call_gemini(ApiKeyStore& s, const LlmRequest& r) { return call_gemini_at(Endpoints::built_in(), s, r); }
LlmResult call_openai_compatible(ApiKeyStore& s, const LlmRequest& r) {
  return call_openai_compatible_at(Endpoints::built_in(), s, r);
}

// Needs no ApiKeyStore: the payload and the answer pass through as JSON, without being mapped to
// an LlmResult.
Json call_vesk_gate(const GateRelayRequest& r) { return post_json(kEvaluationService, r.endpoint, {}, r.payload); }

}  // namespace pw::providers
