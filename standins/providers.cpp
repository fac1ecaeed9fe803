/*
 * Answers chat requests in the wire formats of several model providers without calling a model. A
 * chat handler checks the key first, then validates the body, gathers the system text and the
 * message texts, and hands them to make_reply; it wraps the resulting text and counts in that
 * provider's JSON. A failed check in these handlers throws HttpError in the provider's own error
 * shape, which Router::dispatch turns into the response, so the code after a check can rely on it.
 * The chat handlers read the credentials in the shared State and change nothing there.
 */
#include "routes.hpp"

#include <chrono>

namespace standins {
namespace {

struct Reply {
  std::string text;
  // Counts of words, not of real tokens; the prompt count is at least 1.
  std::int64_t prompt_tokens, completion_tokens;
};

// Deterministic: names the speaker (the system prompt's first line), the
// provider and the model, so a test can tell who answered and through what.
Reply make_reply(const std::string& provider, const std::string& model, const std::string& system,
                 const std::vector<std::string>& texts) {
  // The first line alone names the speaker, while the whole system prompt counts towards the
  // prompt tokens below.
  std::string speaker = trim(first_line(system));
  if (speaker.empty()) speaker = "(no system prompt)";
  Reply r;
  // The system prompt is not one of the counted messages: system "Ada" with two texts sent to
  // openai model "m" gives "Ada [openai/m; 2 messages]".
  r.text = speaker + " [" + provider + "/" + model + "; " + std::to_string(texts.size()) + " messages]";
  std::size_t words = word_count(system);
  for (const auto& t : texts) words += word_count(t);
  // With no words at all the count would be 0; the floor makes it 1.
  r.prompt_tokens = static_cast<std::int64_t>(std::max<std::size_t>(words, 1));
  r.completion_tokens = static_cast<std::int64_t>(word_count(r.text));
  return r;
}

// Keys are kept per provider, so one registered for groq is unknown on the mistral route. find()
// leaves the const map alone and makes an absent provider a plain false.
bool key_known(const State& state, const std::string& provider, const std::string& key) {
  auto it = state.creds.provider_keys.find(provider);
  return it != state.creds.provider_keys.end() && it->second.count(key) > 0;
}

// Each provider's own error shape.
[[noreturn]] void openai_error(int status, const std::string& message, const std::string& code) {
  throw HttpError(status, {{"error", {{"message", message}, {"type", "invalid_request_error"}, {"code", code}}}});
}
[[noreturn]] void anthropic_error(int status, const std::string& type, const std::string& message) {
  throw HttpError(status, {{"type", "error"}, {"error", {{"type", type}, {"message", message}}}});
}
// The HTTP status goes out twice, as the response status and as `code` in the body; `state` is the
// symbolic name beside it.
[[noreturn]] void gemini_error(int status, const std::string& state, const std::string& message) {
  throw HttpError(status, {{"error", {{"code", status}, {"message", message}, {"status", state}}}});
}

// `bad` has to throw, because the body is returned right after the check whatever its type. It is
// a plain function pointer, so the lambdas the handlers pass must capture nothing. Parsing runs
// with exceptions off and marks broken JSON as discarded instead.
json body_or(const Call& c, void (*bad)(const std::string&)) {
  json body = json::parse(c.req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) bad("The request body is not a JSON object.");
  return body;
}

// contains() must come first: operator[] on a const object requires the key to exist. For a value
// that is not an object, contains() is false.
bool is_string_member(const json& obj, const char* key) { return obj.contains(key) && obj[key].is_string(); }

void openai_style(State& state, Call& c, const std::string& provider) {
  auto key = bearer_token(c.req);
  // The missing token is tested before it is dereferenced.
  if (!key || !key_known(state, provider, *key)) openai_error(401, "Incorrect API key provided.", "invalid_api_key");
  auto bad = [](const std::string& m) { openai_error(400, m, "invalid_request"); };
  json body = body_or(c, bad);
  if (!is_string_member(body, "model")) bad("model is required.");
  if (!body.contains("messages") || !body["messages"].is_array()) bad("messages must be an array.");
  std::string system;
  std::vector<std::string> texts;
  static const std::set<std::string> roles = {"system", "developer", "user", "assistant", "tool"};
  for (const auto& m : body["messages"]) {
    // The order matters: the role is known to be a string before it is converted for the lookup in
    // `roles`, where another type would throw a JSON error instead of this 400.
    if (!m.is_object() || !is_string_member(m, "role") || !is_string_member(m, "content") || !roles.count(m["role"]))
      bad("Each message needs a known role and a string content.");
    // A system message is taken as the prompt while nothing has been collected yet; later ones
    // count as ordinary texts. System A, system B, user C gives the prompt A and the texts B and
    // C. An empty leading system message leaves the place open for the next.
    if (m["role"] == "system" && texts.empty() && system.empty()) {
      system = m["content"];
    } else {
      texts.push_back(m["content"]);
    }
  }
  std::string model = body["model"];
  Reply r = make_reply(provider, model, system, texts);
  // The id and the time differ between calls, so a comparison of whole answers has to leave them
  // out; the text and the counts depend on the request alone.
  reply(
      c.res, 200,
      {{"id", "chatcmpl-standin-" + random_hex(6)},
       {"object", "chat.completion"},
       {"created",
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count()},
       {"model", model},
       {"choices",
        {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", r.text}}}, {"finish_reason", "stop"}}}},
       {"usage",
        {{"prompt_tokens", r.prompt_tokens},
         {"completion_tokens", r.completion_tokens},
         {"total_tokens", r.prompt_tokens + r.completion_tokens}}}});
}

void anthropic(State& state, Call& c) {
  // Keys for this route are registered under "claude", not under the name in the path, and the
  // same id appears in the reply text. A missing header reads as an empty string and is looked up
  // like a given key.
  if (!key_known(state, "claude", c.req.get_header_value("x-api-key")))
    anthropic_error(401, "authentication_error", "invalid x-api-key");
  if (c.req.get_header_value("anthropic-version") != "2023-06-01")
    anthropic_error(400, "invalid_request_error", "anthropic-version: a known version is required");
  auto bad = [](const std::string& m) { anthropic_error(400, "invalid_request_error", m); };
  json body = body_or(c, bad);
  if (!is_string_member(body, "model")) bad("model: Field required");
  // Presence and type are tested before the value is read. 0, a negative number and 1.5 get the
  // same answer as a missing field.
  if (!body.contains("max_tokens") || !body["max_tokens"].is_number_integer() || body["max_tokens"].get<int>() < 1)
    bad("max_tokens: Field required");
  // The field may be absent, but null or a list is refused here, so that value() below finds
  // either a string or nothing.
  if (body.contains("system") && !body["system"].is_string()) bad("system: Input should be a valid string");
  if (!body.contains("messages") || !body["messages"].is_array()) bad("messages: Field required");
  std::vector<std::string> texts;
  for (const auto& m : body["messages"]) {
    // The Messages API knows only these two roles; a system message must travel in `system`.
    if (!m.is_object() || !is_string_member(m, "content") || !is_string_member(m, "role") ||
        (m["role"] != "user" && m["role"] != "assistant"))
      bad("messages: roles must be user or assistant with string content");
    texts.push_back(m["content"]);
  }
  std::string model = body["model"];
  Reply r = make_reply("claude", model, body.value("system", ""), texts);
  reply(c.res, 200,
        {{"id", "msg_standin_" + random_hex(6)},
         {"type", "message"},
         {"role", "assistant"},
         {"model", model},
         {"content", {{{"type", "text"}, {"text", r.text}}}},
         {"stop_reason", "end_turn"},
         {"usage", {{"input_tokens", r.prompt_tokens}, {"output_tokens", r.completion_tokens}}}});
}

// Reads the first part and ignores the rest. A malformed holder or a part without text gives an
// empty string rather than an error, so such an entry in `contents` still counts as a message.
std::string gemini_part_text(const json& holder) {
  if (!holder.is_object() || !holder.contains("parts") || !holder["parts"].is_array() || holder["parts"].empty())
    return {};
  const json& part = holder["parts"][0];
  return part.is_object() && is_string_member(part, "text") ? part["text"].get<std::string>() : std::string();
}

void gemini(State& state, Call& c) {
  std::string model = c.match[1].str();
  if (!key_known(state, "gemini", c.req.get_header_value("x-goog-api-key")))
    gemini_error(401, "UNAUTHENTICATED", "API key not valid. Please pass a valid API key.");
  // The route's `(.*)` also captures an empty name or one with slashes, such as "a/b"; both are
  // turned away here, after the key check.
  if (model.empty() || model.find('/') != std::string::npos)
    gemini_error(404, "NOT_FOUND", "models/" + model + " is not found for API version v1beta");
  auto bad = [](const std::string& m) { gemini_error(400, "INVALID_ARGUMENT", m); };
  json body = body_or(c, bad);
  if (!body.contains("contents") || !body["contents"].is_array()) bad("contents must be an array");
  std::vector<std::string> texts;
  for (const auto& entry : body["contents"]) {
    if (!entry.is_object() || !is_string_member(entry, "role") || (entry["role"] != "user" && entry["role"] != "model"))
      bad("Please use a valid role: user, model.");
    texts.push_back(gemini_part_text(entry));
  }
  // Without an instruction the text is empty, and make_reply falls back to its "(no system
  // prompt)" speaker.
  std::string system = body.contains("systemInstruction") ? gemini_part_text(body["systemInstruction"]) : "";
  Reply r = make_reply("gemini", model, system, texts);
  reply(
      c.res, 200,
      {{"candidates",
        {{{"content", {{"role", "model"}, {"parts", {{{"text", r.text}}}}}}, {"finishReason", "STOP"}, {"index", 0}}}},
       {"usageMetadata",
        {{"promptTokenCount", r.prompt_tokens},
         {"candidatesTokenCount", r.completion_tokens},
         {"totalTokenCount", r.prompt_tokens + r.completion_tokens}}},
       {"modelVersion", model}});
}

}  // namespace

// The handlers keep a reference to `state`, so it must outlive the router's use.
void add_provider_routes(Router& router, State& state) {
  const std::pair<const char*, const char*> compatible[] = {
      {"/openai/v1/chat/completions", "openai"},      {"/xai/v1/chat/completions", "xai"},
      {"/groq/openai/v1/chat/completions", "groq"},   {"/mistral/v1/chat/completions", "mistral"},
      {"/perplexity/chat/completions", "perplexity"},
  };
  for (const auto& [path, provider] : compatible) {
    // The handler outlives this loop, so it captures its own copy of the id. This id selects the
    // key set and appears in the reply.
    std::string id = provider;
    router.add("POST", path, [&state, id](Call& c) { openai_style(state, c, id); });
  }
  router.add("POST", "/anthropic/v1/messages", [&state](Call& c) { anthropic(state, c); });
  router.add("POST", "/gemini/v1beta/models/(.*):generateContent", [&state](Call& c) { gemini(state, c); });

  // The evaluation gate takes any JSON value and certifies it.
  router.add("POST", "/vesk", [](Call& c) {
    json payload = json::parse(c.req.body, nullptr, false);
    // Bare values such as 3 or null parse and are echoed back in `received`; no key is read on
    // this route.
    if (payload.is_discarded()) fail(400, "Request body must be JSON");
    reply(c.res, 200, {{"certificate", "FIXED_POINT"}, {"passed", true}, {"received", payload}});
  });
}

}  // namespace standins
