#include "build_settings.hpp"
#include "providers/call_road.hpp"
#include "providers/provider_commands.hpp"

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

std::string percent_encode_segment(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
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

// OpenAI Chat Completions, also spoken by the compatible providers.
LlmResult openai_style_call(const std::string& url, const std::string& key, const LlmRequest& r) {
  Json wire = Json::array({{{"role", "system"}, {"content", r.system_prompt}}});
  for (const auto& m : r.messages) wire.push_back({{"role", m.role}, {"content", m.content}});
  const Json body = {{"model", r.model}, {"max_tokens", 4096}, {"temperature", 0.7}, {"messages", std::move(wire)}};
  const Json answer = post_json(kLlmProvider, url, {{"Authorization", "Bearer " + key}}, body);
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

LlmResult call_claude_at(const Endpoints& at, ApiKeyStore& store, const LlmRequest& r) {
  const auto key = resolve_api_key(store, "claude", r.api_key_override);
  Json wire = Json::array();
  for (const auto& m : r.messages)
    wire.push_back({{"role", m.role == "system" ? "user" : m.role}, {"content", m.content}});
  const Json body = {
      {"model", r.model}, {"max_tokens", 4096}, {"system", r.system_prompt}, {"messages", std::move(wire)}};
  const Json answer = post_json(kLlmProvider, at.anthropic_base + "/v1/messages",
                                {{"x-api-key", key}, {"anthropic-version", "2023-06-01"}}, body);
  LlmResult result{read_text(answer, {"content", kFirst, "text"}), read_count(answer, {"usage", "input_tokens"}),
                   read_count(answer, {"usage", "output_tokens"}), 0};
  result.total_tokens = result.prompt_tokens + result.completion_tokens;  // wraps in 32 bits
  return result;
}

LlmResult call_gemini_at(const Endpoints& at, ApiKeyStore& store, const LlmRequest& r) {
  const auto key = resolve_api_key(store, "gemini", r.api_key_override);
  Json contents = Json::array();
  for (const auto& m : r.messages)
    contents.push_back(
        {{"role", m.role == "assistant" ? "model" : "user"}, {"parts", Json::array({{{"text", m.content}}})}});
  Json body = {{"contents", std::move(contents)},
               {"generationConfig", {{"maxOutputTokens", 4096}, {"temperature", 0.7}}}};
  if (!r.system_prompt.empty()) body["systemInstruction"] = {{"parts", Json::array({{{"text", r.system_prompt}}})}};
  const std::string url = at.gemini_base + "/v1beta/models/" + percent_encode_segment(r.model) + ":generateContent";
  const Json answer = post_json(kLlmProvider, url, {{"x-goog-api-key", key}}, body);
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

Json call_vesk_gate(const GateRelayRequest& r) { return post_json(kEvaluationService, r.endpoint, {}, r.payload); }

}  // namespace pw::providers
