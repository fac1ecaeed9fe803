// The provider gateway's commands: the four LLM calls, the evaluation-gate
// relay, the key commands and the legacy key-file migration. Each returns its
// result or throws shell::CommandError with the sentence for the user.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "providers/api_key_store.hpp"
#include "shell/app.hpp"
#include "shell/raw_json.hpp"

namespace pw::providers {

struct ChatMessage {
  std::string role;
  std::string content;
};

struct LlmResult {
  std::string text;
  std::uint32_t prompt_tokens = 0, completion_tokens = 0, total_tokens = 0;
};

// {"text":..,"prompt_tokens":..,"completion_tokens":..,"total_tokens":..}, compact, in that order.
std::string to_json_text(const LlmResult&);

// A JSON array of message objects (or [role, content] pairs). Throws
// shell::ArgReasonError with the reason, e.g. "missing field `role`".
std::vector<ChatMessage> read_messages(const shell::Json&);

// The system prompt and the messages as JSON string texts (quoted, escaped as
// the bodies are written), which a body takes as they are.
struct WireText {
  std::string_view system_prompt;
  std::vector<std::pair<std::string_view, std::string_view>> messages;  // role, content
  std::shared_ptr<const void> owner;                                    // what the views point into
};

// The arguments of the four provider commands.
struct LlmRequest {
  std::string provider{};  // the compatible command only
  std::string base_url{};  // the compatible command only; empty means the provider's own address
  std::string model{};
  std::string system_prompt{};
  std::vector<ChatMessage> messages{};
  std::optional<std::string> api_key_override{};
  // Instead of system_prompt and messages: the page's own text of them.
  std::optional<WireText> wire{};

  // Reads provider and baseUrl (when the command names a provider), model,
  // systemPrompt, messages and apiKeyOverride, in that order; a failure is the
  // CommandError sentence for the first bad argument.
  static LlmRequest read(const shell::Json& args, const std::string& command, bool names_provider);
  // The same from the page's text; long strings stay as the page wrote them.
  static LlmRequest read(const std::shared_ptr<const shell::RawInvocation>& raw, const std::string& command,
                         bool names_provider);
  // The wire text of the system prompt and messages (written now where the request holds them decoded).
  WireText wire_text() const;
};

LlmResult call_claude(ApiKeyStore&, const LlmRequest&);
LlmResult call_openai(ApiKeyStore&, const LlmRequest&);
LlmResult call_gemini(ApiKeyStore&, const LlmRequest&);
LlmResult call_openai_compatible(ApiKeyStore&, const LlmRequest&);

// The evaluation-gate relay's arguments.
struct GateRelayRequest {
  std::string endpoint;
  shell::Json payload;
  static GateRelayRequest read(const shell::Json& args, const std::string& command);
};

shell::Json call_vesk_gate(const GateRelayRequest&);

std::optional<std::string> get_api_key(ApiKeyStore&, const std::string& provider);
shell::Json get_api_key_status(ApiKeyStore&);
void set_api_keys(ApiKeyStore&, const std::map<std::string, std::string>& keys_map);

// Moves keys of the legacy plain file api-keys.json into the credential store;
// silent on every failure.
void migrate_legacy_key_file(shell::App&);

// Provider addresses, always built by field name: seven strings in a row make a
// swapped pair easy to write and hard to see.
struct Endpoints {
  // Bases: the commands add their paths.
  std::string openai_base;
  std::string anthropic_base;
  std::string gemini_base;
  // Whole addresses of the OpenAI-compatible providers.
  std::string xai;
  std::string groq;
  std::string mistral;
  std::string perplexity;
  // The build-time settings, which the commands above use.
  static Endpoints built_in();
};

// The same commands aimed at other addresses (tests point them at loopback servers).
LlmResult call_claude_at(const Endpoints&, ApiKeyStore&, const LlmRequest&);
LlmResult call_openai_at(const Endpoints&, ApiKeyStore&, const LlmRequest&);
LlmResult call_gemini_at(const Endpoints&, ApiKeyStore&, const LlmRequest&);
LlmResult call_openai_compatible_at(const Endpoints&, ApiKeyStore&, const LlmRequest&);

// RFC 3986 percent-encoding of everything but unreserved bytes: the text stays one path segment.
std::string percent_encode_segment(const std::string& text);

}  // namespace pw::providers
