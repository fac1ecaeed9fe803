#include "build_settings.hpp"
#include "providers/call_road.hpp"
#include "providers/provider_commands.hpp"

namespace pw::providers {

using shell::CommandError;
using shell::Json;

Endpoints Endpoints::built_in() {
  return {settings::kOpenAiBase, settings::kAnthropicBase, settings::kGeminiBase, settings::kXaiEndpoint,
          settings::kGroqEndpoint, settings::kMistralEndpoint, settings::kPerplexityEndpoint};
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
LlmResult openai_style_call(const std::string& url, const std::string& key, const std::string& model,
                            const std::string& system_prompt, const std::vector<ChatMessage>& messages) {
  Json wire = Json::array({{{"role", "system"}, {"content", system_prompt}}});
  for (const auto& m : messages) wire.push_back({{"role", m.role}, {"content", m.content}});
  const Json body = {{"model", model}, {"max_tokens", 4096}, {"temperature", 0.7}, {"messages", std::move(wire)}};
  const Json answer = post_json(kLlmProvider, url, {{"Authorization", "Bearer " + key}}, body);
  return {read_text(answer, {"choices", kFirst, "message", "content"}),
          read_count(answer, {"usage", "prompt_tokens"}), read_count(answer, {"usage", "completion_tokens"}),
          read_count(answer, {"usage", "total_tokens"})};
}

}  // namespace

LlmResult call_openai_at(const Endpoints& at, ApiKeyStore& store, const std::string& model,
                         const std::string& system_prompt, const std::vector<ChatMessage>& messages,
                         const std::optional<std::string>& api_key_override) {
  const auto key = resolve_api_key(store, "openai", api_key_override);
  return openai_style_call(at.openai_base + "/v1/chat/completions", key, model, system_prompt, messages);
}

LlmResult call_openai_compatible_at(const Endpoints& at, ApiKeyStore& store, const std::string& provider,
                                    const std::string& base_url, const std::string& model,
                                    const std::string& system_prompt, const std::vector<ChatMessage>& messages,
                                    const std::optional<std::string>& api_key_override) {
  // The key comes first: a missing key is reported even for a provider without an endpoint.
  const auto key = resolve_api_key(store, provider, api_key_override);
  std::string url = base_url;
  if (url.empty()) {
    if (provider == "xai") url = at.xai;
    else if (provider == "groq") url = at.groq;
    else if (provider == "mistral") url = at.mistral;
    else if (provider == "perplexity") url = at.perplexity;
    else throw CommandError("Unknown provider: " + provider);
  }
  return openai_style_call(url, key, model, system_prompt, messages);
}

LlmResult call_claude_at(const Endpoints& at, ApiKeyStore& store, const std::string& model,
                         const std::string& system_prompt, const std::vector<ChatMessage>& messages,
                         const std::optional<std::string>& api_key_override) {
  const auto key = resolve_api_key(store, "claude", api_key_override);
  Json wire = Json::array();
  for (const auto& m : messages) wire.push_back({{"role", m.role == "system" ? "user" : m.role}, {"content", m.content}});
  const Json body = {{"model", model}, {"max_tokens", 4096}, {"system", system_prompt}, {"messages", std::move(wire)}};
  const Json answer = post_json(kLlmProvider, at.anthropic_base + "/v1/messages",
                                {{"x-api-key", key}, {"anthropic-version", "2023-06-01"}}, body);
  LlmResult r{read_text(answer, {"content", kFirst, "text"}), read_count(answer, {"usage", "input_tokens"}),
              read_count(answer, {"usage", "output_tokens"}), 0};
  r.total_tokens = r.prompt_tokens + r.completion_tokens;  // wraps in 32 bits
  return r;
}

LlmResult call_gemini_at(const Endpoints& at, ApiKeyStore& store, const std::string& model,
                         const std::string& system_prompt, const std::vector<ChatMessage>& messages,
                         const std::optional<std::string>& api_key_override) {
  const auto key = resolve_api_key(store, "gemini", api_key_override);
  Json contents = Json::array();
  for (const auto& m : messages)
    contents.push_back({{"role", m.role == "assistant" ? "model" : "user"},
                        {"parts", Json::array({{{"text", m.content}}})}});
  Json body = {{"contents", std::move(contents)},
               {"generationConfig", {{"maxOutputTokens", 4096}, {"temperature", 0.7}}}};
  if (!system_prompt.empty()) body["systemInstruction"] = {{"parts", Json::array({{{"text", system_prompt}}})}};
  const std::string url = at.gemini_base + "/v1beta/models/" + percent_encode_segment(model) + ":generateContent";
  const Json answer = post_json(kLlmProvider, url, {{"x-goog-api-key", key}}, body);
  return {read_text(answer, {"candidates", kFirst, "content", "parts", kFirst, "text"}),
          read_count(answer, {"usageMetadata", "promptTokenCount"}),
          read_count(answer, {"usageMetadata", "candidatesTokenCount"}),
          read_count(answer, {"usageMetadata", "totalTokenCount"})};
}

LlmResult call_claude(ApiKeyStore& s, const std::string& model, const std::string& system_prompt,
                      const std::vector<ChatMessage>& messages, const std::optional<std::string>& api_key_override) {
  return call_claude_at(Endpoints::built_in(), s, model, system_prompt, messages, api_key_override);
}

LlmResult call_openai(ApiKeyStore& s, const std::string& model, const std::string& system_prompt,
                      const std::vector<ChatMessage>& messages, const std::optional<std::string>& api_key_override) {
  return call_openai_at(Endpoints::built_in(), s, model, system_prompt, messages, api_key_override);
}

LlmResult call_gemini(ApiKeyStore& s, const std::string& model, const std::string& system_prompt,
                      const std::vector<ChatMessage>& messages, const std::optional<std::string>& api_key_override) {
  return call_gemini_at(Endpoints::built_in(), s, model, system_prompt, messages, api_key_override);
}

LlmResult call_openai_compatible(ApiKeyStore& s, const std::string& provider, const std::string& base_url,
                                 const std::string& model, const std::string& system_prompt,
                                 const std::vector<ChatMessage>& messages,
                                 const std::optional<std::string>& api_key_override) {
  return call_openai_compatible_at(Endpoints::built_in(), s, provider, base_url, model, system_prompt, messages,
                                   api_key_override);
}

Json call_vesk_gate(const std::string& endpoint, const Json& payload) {
  return post_json(kEvaluationService, endpoint, {}, payload);
}

}  // namespace pw::providers
