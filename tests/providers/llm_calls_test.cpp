/*
 * Runs the four provider commands and the relay against a loopback server and checks both
 * directions: the exact bytes each one sends and how each answer or failure is turned into a
 * result or a sentence. A test sets the scripted answer, makes the call, then reads the recorded
 * request, which the server stores before it replies. Endpoints are passed in as a value, so the
 * real request code runs with only the addresses changed. Keys come from a cache filled by the
 * fixture or from an override in the request. The last test compares requests read from the page's
 * raw text with requests read from decoded arguments.
 */
#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "build_settings.hpp"
#include "providers/provider_commands.hpp"
#include "sentence_of.hpp"
#include "support/loopback_server.hpp"

using namespace pw::providers;
using shell::Json;
using testing_support::http_reply;
using testing_support::LoopbackServer;
using testing_support::RecordedRequest;

namespace pw::providers {
// Both helpers sit in the namespace of the result type because GoogleTest finds them by
// argument-dependent lookup. Comparing the JSON text covers the text and the three counts at once.
bool operator==(const LlmResult& a, const LlmResult& b) { return to_json_text(a) == to_json_text(b); }
void PrintTo(const LlmResult& r, std::ostream* os) { *os << to_json_text(r); }
}  // namespace pw::providers

namespace {

// Expected when no usable HTTP response comes back: an address that cannot be used, a header that
// cannot be sent, a closed port, or bytes that are not HTTP.
constexpr const char* kSend = "Unable to reach LLM provider. Check your network connection.";
// Expected when the status is a success but the body is not one complete JSON value.
constexpr const char* kFormat = "LLM provider returned an unexpected response format.";

using Override = std::optional<std::string>;

// Keeps the order and the letter case in which the names were sent, so a test can pin both.
std::vector<std::string> header_names(const RecordedRequest& r) {
  std::vector<std::string> names;
  for (const auto& [n, v] : r.headers) names.push_back(n);
  return names;
}

// The scripted answer stays in force for later requests until a test changes it, so tests that
// make several calls need set it only once.
class ProviderCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    keys.with_keys([](ApiKeyStore::Map& m) {
      // Each key contains its provider's id, so a recorded header shows whose key was used.
      for (auto id : PROVIDER_IDS) m[std::string(id)] = "key-" + std::string(id);
    });
  }

  void answer(std::string raw) {
    // The server's worker threads read the reply while the test thread replaces it.
    std::lock_guard lock(mu_);
    reply_ = std::move(raw);
  }
  void answer(int status, const std::string& body) { answer(http_reply(status, body)); }

  // Each field gets a path of its own, so the recorded target tells which one was used. The three
  // base fields have an API path appended by the command; the other four are complete addresses
  // and are posted to as they are.
  Endpoints at() const {
    return {.openai_base = server.url("/openai"),
            .anthropic_base = server.url("/anthropic"),
            .gemini_base = server.url("/gemini"),
            .xai = server.url("/xai/v1/chat/completions"),
            .groq = server.url("/groq/openai/v1/chat/completions"),
            .mistral = server.url("/mistral/v1/chat/completions"),
            .perplexity = server.url("/perplexity/chat/completions")};
  }

  RecordedRequest only_request() const {
    auto all = server.requests();
    // This check does not stop the test, so the return below must cope with an empty list instead
    // of taking its last element.
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? RecordedRequest{} : all.back();
  }

  // Taking the table by reference to an array lets its length be deduced. The answer is set before
  // each call, because the call reads it back at once.
  template <std::size_t N, class Call>
  void expect_mapping(const std::pair<const char*, LlmResult> (&cases)[N], Call call) {
    for (const auto& [body, expected] : cases) {
      answer(200, body);
      EXPECT_EQ(call(), expected) << body;
    }
  }

  // The four provider commands behind one shape, for what they share.
  struct Command {
    const char* provider;
    // The fixture is a parameter and not a capture, so the call uses the endpoints and keys of the
    // running test, including changes made to the keys between calls.
    std::function<LlmResult(ProviderCalls&, const Override&)> call;
  };
  std::vector<Command> commands() {
    // The lambdas outlive this function, so they capture the messages by copy.
    const std::vector<ChatMessage> msgs{{"user", "hi"}};
    return {
        {"openai",
         [=](ProviderCalls& t, const Override& o) {
           return call_openai_at(t.at(), t.keys,
                                 {.model = "m", .system_prompt = "s", .messages = msgs, .api_key_override = o});
         }},
        {"claude",
         [=](ProviderCalls& t, const Override& o) {
           return call_claude_at(t.at(), t.keys,
                                 {.model = "m", .system_prompt = "s", .messages = msgs, .api_key_override = o});
         }},
        {"gemini",
         [=](ProviderCalls& t, const Override& o) {
           return call_gemini_at(t.at(), t.keys,
                                 {.model = "m", .system_prompt = "s", .messages = msgs, .api_key_override = o});
         }},
        {"groq",
         [=](ProviderCalls& t, const Override& o) {
           // This command alone needs the provider id: it selects both the endpoint and the cached
           // key.
           return call_openai_compatible_at(
               t.at(), t.keys,
               {.provider = "groq", .model = "m", .system_prompt = "s", .messages = msgs, .api_key_override = o});
         }},
    };
  }

  ApiKeyStore keys;

 private:
  // The mutex and the reply must stay declared before the server. Members are destroyed in reverse
  // order, so the server joins its workers while what they use still exists.
  std::mutex mu_;
  // An empty object is a valid answer for each provider command, giving empty text and zero
  // counts, so tests that look only at the request need not script one.
  std::string reply_ = http_reply(200, "{}");

 protected:
  LoopbackServer server{[this](const RecordedRequest&) -> std::optional<std::string> {
    std::lock_guard lock(mu_);
    return reply_;
  }};
};

}  // namespace

TEST_F(ProviderCalls, OpenAiRequestIsExact) {
  // The total of 20 differs from 10 + 5 on purpose: it must be taken from the answer and not added
  // up.
  answer(
      200,
      R"({"choices":[{"message":{"content":"hello"}}],"usage":{"prompt_tokens":10,"completion_tokens":5,"total_tokens":20}})");
  auto r = call_openai_at(
      at(), keys, {.model = "gpt-4o", .system_prompt = "sys", .messages = {{"user", "hi"}, {"system", "again"}}});
  EXPECT_EQ(r, (LlmResult{"hello", 10, 5, 20}));
  auto req = only_request();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/openai/v1/chat/completions");
  // Pins the order of the headers as well as the set, so an extra or moved header fails the test.
  EXPECT_EQ(header_names(req),
            (std::vector<std::string>{"Host", "Accept", "Content-Type", "Authorization", "Content-Length"}));
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  EXPECT_EQ(req.header("Authorization"), "Bearer key-openai");
  // The system prompt goes first as a message of its own, and a later "system" message from the
  // conversation keeps its place and role. Object keys are in alphabetical order.
  EXPECT_EQ(req.body,
            R"({"max_tokens":4096,"messages":[{"content":"sys","role":"system"},{"content":"hi","role":"user"},)"
            R"({"content":"again","role":"system"}],"model":"gpt-4o","temperature":0.7})");
}

TEST_F(ProviderCalls, OpenAiSendsTheSystemMessageEvenWhenEmpty) {
  // A default request has no model, prompt or messages and is still sent; emptiness is not checked
  // on this side.
  call_openai_at(at(), keys, {});
  EXPECT_EQ(only_request().body,
            R"({"max_tokens":4096,"messages":[{"content":"","role":"system"}],"model":"","temperature":0.7})");
}

// The system prompt travels in a field of its own and is sent even when empty. In the messages
// only the exact role "system" is turned into "user"; "System" goes out as written.
TEST_F(ProviderCalls, ClaudeRequestIsExact) {
  call_claude_at(
      at(), keys,
      {.model = "claude-x", .messages = {{"system", "a"}, {"System", "b"}, {"assistant", "c"}, {"user", "d"}}});
  auto req = only_request();
  EXPECT_EQ(req.target, "/anthropic/v1/messages");
  EXPECT_EQ(header_names(req), (std::vector<std::string>{"Host", "Accept", "Content-Type", "x-api-key",
                                                         "anthropic-version", "Content-Length"}));
  EXPECT_EQ(req.header("x-api-key"), "key-claude");
  EXPECT_EQ(req.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(req.body,
            R"({"max_tokens":4096,"messages":[{"content":"a","role":"user"},{"content":"b","role":"System"},)"
            R"({"content":"c","role":"assistant"},{"content":"d","role":"user"}],"model":"claude-x","system":""})");
}

// Only the exact role "assistant" becomes "model". The other roles here, including "model" itself
// and "Assistant", are sent as "user". Neighbours with the same role are not merged, and a system
// prompt of one blank counts as present.
TEST_F(ProviderCalls, GeminiRequestIsExact) {
  call_gemini_at(
      at(), keys,
      {.model = "gemini-2.0-flash",
       .system_prompt = " ",
       .messages = {
           {"assistant", "a"}, {"user", "b"}, {"user", "c"}, {"system", "d"}, {"model", "e"}, {"Assistant", ""}}});
  auto req = only_request();
  EXPECT_EQ(req.target, "/gemini/v1beta/models/gemini-2.0-flash:generateContent");
  EXPECT_EQ(header_names(req),
            (std::vector<std::string>{"Host", "Accept", "Content-Type", "x-goog-api-key", "Content-Length"}));
  EXPECT_EQ(req.header("x-goog-api-key"), "key-gemini");
  EXPECT_EQ(
      req.body,
      R"({"contents":[{"parts":[{"text":"a"}],"role":"model"},{"parts":[{"text":"b"}],"role":"user"},)"
      R"({"parts":[{"text":"c"}],"role":"user"},{"parts":[{"text":"d"}],"role":"user"},)"
      R"({"parts":[{"text":"e"}],"role":"user"},{"parts":[{"text":""}],"role":"user"}],)"
      R"("generationConfig":{"maxOutputTokens":4096,"temperature":0.7},"systemInstruction":{"parts":[{"text":" "}]}})");
}

TEST_F(ProviderCalls, GeminiOmitsAnEmptySystemPromptAndKeepsTheModelOneSegment) {
  // The model name is percent-encoded byte by byte where needed, so a slash, question mark or hash
  // in it cannot start a new path segment, query or fragment. The two bytes of the last letter
  // become %C3%A9.
  call_gemini_at(at(), keys, {.model = "a/b?c d#\xC3\xA9"});
  call_gemini_at(at(), keys, {});
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/gemini/v1beta/models/a%2Fb%3Fc%20d%23%C3%A9:generateContent");
  // With an empty prompt the systemInstruction member is left out altogether, unlike the other
  // providers, which send an empty text.
  EXPECT_EQ(reqs[0].body, R"({"contents":[],"generationConfig":{"maxOutputTokens":4096,"temperature":0.7}})");
  EXPECT_EQ(reqs[1].target, "/gemini/v1beta/models/:generateContent");
}

// A non-empty base address takes precedence over the provider's own endpoint, while the key is
// still looked up by provider id. That is how "mistral" keeps its key at a different address and
// how an unknown id becomes usable.
TEST_F(ProviderCalls, CompatibleEndpointChoice) {
  struct Case {
    const char* provider;
    const char* base_path;  // appended to the server address; nullptr for an empty baseUrl
    const char* target;
    const char* key;
  };
  const Case cases[] = {
      {"xai", nullptr, "/xai/v1/chat/completions", "key-xai"},
      {"groq", nullptr, "/groq/openai/v1/chat/completions", "key-groq"},
      {"mistral", nullptr, "/mistral/v1/chat/completions", "key-mistral"},
      {"perplexity", nullptr, "/perplexity/chat/completions", "key-perplexity"},
      {"mistral", "/own/v1", "/own/v1", "key-mistral"},  // posted as written, nothing appended
      {"custom", "/c", "/c", "override"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider);
    const std::string base = c.base_path ? server.url(c.base_path) : "";
    // No key is cached for "custom", so it has to bring its own.
    const Override o = std::string(c.provider) == "custom" ? Override("override") : std::nullopt;
    call_openai_compatible_at(at(), keys,
                              {.provider = c.provider, .base_url = base, .model = "m", .api_key_override = o});
    auto req = server.requests().back();
    EXPECT_EQ(req.target, c.target);
    EXPECT_EQ(req.header("Authorization"), std::string("Bearer ") + c.key);
    EXPECT_EQ(req.body,
              R"({"max_tokens":4096,"messages":[{"content":"","role":"system"}],"model":"m","temperature":0.7})");
  }
}

// The built-in addresses, each moved under the loopback server with its host kept
// in the path, so that every setting stays tell-apart from every other.
TEST_F(ProviderCalls, EachProviderReachesItsOwnBuiltInSetting) {
  const auto target_of = [](const std::string& url) {
    const auto host = url.find("://");
    return "/" + (host == std::string::npos ? url : url.substr(host + 3));
  };
  const auto under_server = [&](const std::string& url) { return server.url(target_of(url)); };
  Endpoints built_in = Endpoints::built_in();
  // The list has to name each address in Endpoints: one left out would keep its built-in value,
  // and the call would go to the real host.
  for (auto field : {&Endpoints::openai_base, &Endpoints::anthropic_base, &Endpoints::gemini_base, &Endpoints::xai,
                     &Endpoints::groq, &Endpoints::mistral, &Endpoints::perplexity})
    built_in.*field = under_server(built_in.*field);

  const std::string kOpenAi = pw::settings::kOpenAiBase, kAnthropic = pw::settings::kAnthropicBase,
                    kGemini = pw::settings::kGeminiBase;
  // The expected targets are worked out from the settings directly and not from the Endpoints
  // value, so two swapped fields in it would be noticed.
  const std::pair<const char*, std::string> cases[] = {
      {"openai", target_of(kOpenAi + "/v1/chat/completions")},
      {"claude", target_of(kAnthropic + "/v1/messages")},
      {"gemini", target_of(kGemini + "/v1beta/models/m:generateContent")},
      {"xai", target_of(pw::settings::kXaiEndpoint)},
      {"groq", target_of(pw::settings::kGroqEndpoint)},
      {"mistral", target_of(pw::settings::kMistralEndpoint)},
      {"perplexity", target_of(pw::settings::kPerplexityEndpoint)},
  };
  for (const auto& [provider, target] : cases) {
    SCOPED_TRACE(provider);
    const std::string id = provider;
    const LlmRequest r{.provider = id, .model = "m"};
    // Three providers have a command of their own; the other four share the compatible one, which
    // picks the address by the id in the request.
    if (id == "openai")
      call_openai_at(built_in, keys, r);
    else if (id == "claude")
      call_claude_at(built_in, keys, r);
    else if (id == "gemini")
      call_gemini_at(built_in, keys, r);
    else
      call_openai_compatible_at(built_in, keys, r);
    const auto sent = server.requests().back();
    EXPECT_EQ(sent.target, target);
    const std::string key = "key-" + id;
    // The key travels in a different header depending on the provider, so the one that carries it
    // is enough.
    EXPECT_TRUE(sent.header("Authorization") == "Bearer " + key || sent.header("x-api-key") == key ||
                sent.header("x-goog-api-key") == key);
  }
}

// The key is resolved before the address is chosen. An empty provider without a key is therefore
// told about the key, and with a key about the unknown provider. "openai" has a cached key and so
// gets as far as the second complaint.
TEST_F(ProviderCalls, CompatibleRefusalsBeforeSending) {
  const std::string port = std::to_string(server.port());
  struct Case {
    const char* provider;
    std::string base_url;
    Override key;
    std::string sentence;
  };
  // Ids are matched by exact case. A base address of blanks is not empty, so it is used as written
  // and fails as an address; the same goes for one without a scheme, with a scheme other than
  // HTTP, or with only a path.
  const Case cases[] = {
      {"Groq", "", Override("k"), "Unknown provider: Groq"},
      {"XAI", "", Override("k"), "Unknown provider: XAI"},
      {"custom", "", Override("k"), "Unknown provider: custom"},
      {"openai", "", std::nullopt, "Unknown provider: openai"},
      {"", "", Override("k"), "Unknown provider: "},
      {"", "", std::nullopt, "No API key configured for "},
      {"nokey", "", std::nullopt, "No API key configured for nokey"},
      {"nokey", server.url("/x"), Override(""), "No API key configured for nokey"},
      {"custom", "   ", Override("k"), kSend},
      {"custom", "127.0.0.1:" + port + "/x", Override("k"), kSend},
      {"custom", "ftp://127.0.0.1:" + port + "/x", Override("k"), kSend},
      {"custom", "/v1/chat/completions", Override("k"), kSend},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sentence_of([&] {
                call_openai_compatible_at(
                    at(), keys,
                    {.provider = c.provider, .base_url = c.base_url, .model = "m", .api_key_override = c.key});
              }),
              c.sentence)
        << c.provider << " / " << c.base_url;
  }
  // The refusals must come before anything is sent, even for rows that name the server's own port.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ProviderCalls, KeyResolutionForEveryCommand) {
  for (auto& cmd : commands()) {
    SCOPED_TRACE(cmd.provider);
    const std::string cached = "key-" + std::string(cmd.provider);
    struct Case {
      Override o;
      std::string sent;
    };
    // Covers the choices of key: absent and empty overrides fall back to the cached key, a real
    // one replaces it, and a blank counts as a real one.
    for (const auto& c : {Case{std::nullopt, cached}, Case{Override(""), cached}, Case{Override("mine"), "mine"},
                          Case{Override(" "), " "}}) {
      cmd.call(*this, c.o);
      const auto req = server.requests().back();
      // Two of the commands send a bearer token and two a header of their own, so the header that
      // is present decides what to compare.
      if (auto auth = req.header("Authorization")) {
        // For the blank key this expects two spaces after "Bearer": the server strips only the
        // blanks in front of a value.
        EXPECT_EQ(*auth, "Bearer " + c.sent);
      } else {
        auto key = req.header("x-api-key");
        if (!key) key = req.header("x-goog-api-key");
        ASSERT_TRUE(key);
        // A blank key still goes out; the peer reads it without its blanks.
        EXPECT_EQ(*key, c.sent == " " ? "" : c.sent);
      }
    }
    // Taken here so that the last check can show that neither refused call below reached the
    // server.
    const auto before = server.requests().size();
    // With the cached key gone, the empty override has nothing to fall back on.
    keys.with_keys([&](ApiKeyStore::Map& m) { m.erase(cmd.provider); });
    EXPECT_EQ(sentence_of([&] { cmd.call(*this, Override("")); }),
              "No API key configured for " + std::string(cmd.provider));
    // A line break cannot be part of a header value, so the call fails before sending, with the
    // general sentence that does not show the key.
    EXPECT_EQ(sentence_of([&] { cmd.call(*this, Override("bad\nkey")); }), kSend);
    EXPECT_EQ(server.requests().size(), before);
  }
}

TEST_F(ProviderCalls, FailureSentencesForEveryCommand) {
  struct Case {
    std::string raw;
    std::string sentence;
  };
  // With a success status the body must be complete and be JSON from end to end: "{} x" fails on
  // what follows the object, and the answer that promises 50 bytes fails because it ends early.
  // With an error status the status alone decides the sentence, so the provider's own message is
  // not shown and a cut-off 429 body still reads as a rate limit.
  const Case cases[] = {
      {http_reply(204, "", ""), kFormat},
      {http_reply(200, ""), kFormat},
      {http_reply(200, "not json"), kFormat},
      {http_reply(200, "{} x"), kFormat},
      {http_reply(200, "{\"a\":"), kFormat},
      {"HTTP/1.1 200 OK\r\nContent-Length: 50\r\nConnection: close\r\n\r\n{\"choices\":", kFormat},
      {http_reply(401, R"({"error":{"message":"secret detail"}})"),
       "LLM provider authentication failed. Check your API key."},
      {http_reply(404, ""), "LLM provider endpoint not found. The model may be unavailable."},
      {http_reply(500, "oops"), "LLM provider is experiencing issues. Try again shortly."},
      {http_reply(529, "{}"), "LLM provider encountered a server error."},
      {"HTTP/1.1 429 X\r\nContent-Length: 500\r\nConnection: close\r\n\r\nbroken",
       "Rate limit exceeded for LLM provider. Too many requests."},
      {"not http at all\r\n\r\n", kSend},
  };
  for (auto& cmd : commands()) {
    for (const auto& c : cases) {
      answer(c.raw);
      EXPECT_EQ(sentence_of([&] { cmd.call(*this, std::nullopt); }), c.sentence) << cmd.provider << ": " << c.raw;
    }
  }
  std::uint16_t closed_port;
  {
    // Started only to obtain a port number. Once this server is destroyed nothing listens there,
    // and the call below is refused.
    LoopbackServer gone([](const auto&) { return std::nullopt; });
    closed_port = gone.port();
  }
  const std::string dead = "http://127.0.0.1:" + std::to_string(closed_port);
  EXPECT_EQ(sentence_of([&] {
              call_openai_compatible_at(
                  at(), keys,
                  {.provider = "x", .base_url = dead + "/v1", .model = "m", .api_key_override = Override("k")});
            }),
            kSend);
}

// Counts are copied one by one, so an absent total stays 0 even when the prompt count is 3. Null
// or absent content gives empty text, only the first choice is read, and an answer that is no
// object at all gives an empty result instead of an error.
TEST_F(ProviderCalls, OpenAiAnswerMapping) {
  const std::pair<const char*, LlmResult> cases[] = {
      {R"({"choices":[{"message":{"content":null}}],"usage":{"prompt_tokens":3,"completion_tokens":4,"total_tokens":7}})",
       {"", 3, 4, 7}},
      {R"({"choices":[],"usage":{"prompt_tokens":3}})", {"", 3, 0, 0}},
      {R"({"choices":[{"message":{"content":"a"}},{"message":{"content":"b"}}]})", {"a", 0, 0, 0}},
      {R"({"usage":{"prompt_tokens":12.0,"completion_tokens":"12","total_tokens":4294967297}})", {"", 0, 0, 1}},
      {"{}", {"", 0, 0, 0}},
      {"[1,2]", {"", 0, 0, 0}},
      {R"("text")", {"", 0, 0, 0}},
      {"null", {"", 0, 0, 0}},
  };
  expect_mapping(cases, [&] { return call_openai_at(at(), keys, {.model = "m"}); });
}

// The total is computed here as input plus output: 120 + 35 gives 155 and the 9 in the answer is
// ignored. The sum wraps at 32 bits, so 4294967295 + 2 gives 1, just as 4294967303 alone is read
// as 7.
TEST_F(ProviderCalls, ClaudeAnswerMapping) {
  const std::pair<const char*, LlmResult> cases[] = {
      {R"({"content":[{"type":"text","text":"one"},{"text":"two"}],"usage":{"input_tokens":120,"output_tokens":35,"total_tokens":9}})",
       {"one", 120, 35, 155}},
      {R"({"content":[],"usage":{"input_tokens":1,"output_tokens":2}})", {"", 1, 2, 3}},
      {R"({"content":{"text":"x"}})", {"", 0, 0, 0}},
      {R"({"content":[{"text":5}]})", {"", 0, 0, 0}},
      {R"({"usage":{"input_tokens":12.0,"output_tokens":12.5}})", {"", 0, 0, 0}},
      {R"({"usage":{"input_tokens":-3,"output_tokens":4294967303}})", {"", 0, 7, 7}},
      {R"({"usage":{"input_tokens":4294967295,"output_tokens":2}})", {"", 4294967295u, 2, 1}},
      {R"(["a"])", {"", 0, 0, 0}},
  };
  expect_mapping(cases, [&] { return call_claude_at(at(), keys, {.model = "m"}); });
}

// Only the first part of the first candidate is used. The total is the answer's own, 11 beside 4
// and 6, and is 0 when absent, not their sum.
TEST_F(ProviderCalls, GeminiAnswerMapping) {
  const std::pair<const char*, LlmResult> cases[] = {
      {R"({"candidates":[{"content":{"parts":[{"text":"p1"},{"text":"p2"}]}}],"usageMetadata":{"promptTokenCount":4,"candidatesTokenCount":6,"totalTokenCount":11}})",
       {"p1", 4, 6, 11}},
      {R"({"candidates":[],"usageMetadata":{"promptTokenCount":4,"candidatesTokenCount":0,"totalTokenCount":4}})",
       {"", 4, 0, 4}},
      {R"({"candidates":[{"content":{"parts":[{"text":12}]}}]})", {"", 0, 0, 0}},
      {R"({"usageMetadata":{"promptTokenCount":4,"candidatesTokenCount":6}})", {"", 4, 6, 0}},
      {R"({"usageMetadata":{"promptTokenCount":12.0,"candidatesTokenCount":"12","totalTokenCount":-1}})",
       {"", 0, 0, 0}},
      {"null", {"", 0, 0, 0}},
  };
  expect_mapping(cases, [&] { return call_gemini_at(at(), keys, {.model = "m"}); });
}

TEST_F(ProviderCalls, RelayPassesPayloadAndAnswerThrough) {
  answer(200, R"({"z":1,"a":{"y":true,"b":null}})");
  // Members are written out of order on purpose: both the payload and the answer come out with
  // their keys sorted, at each level.
  Json payload = Json::parse(R"({"zeta":[{"k2":1,"k1":2}],"alpha":"x"})");
  auto result = call_vesk_gate({server.url("/gate?x=1"), payload});
  EXPECT_EQ(result.dump(), R"({"a":{"b":null,"y":true},"z":1})");
  auto req = only_request();
  EXPECT_EQ(req.target, "/gate?x=1");
  // The relay sends no key of any kind, so the list has neither an Authorization header nor a
  // provider's own.
  EXPECT_EQ(header_names(req), (std::vector<std::string>{"Host", "Accept", "Content-Type", "Content-Length"}));
  EXPECT_EQ(req.body, R"({"alpha":"x","zeta":[{"k1":2,"k2":1}]})");

  // Nesting of 128 levels must still pass and come back unchanged; the failure test below holds
  // the depth that is refused.
  const std::string nested = std::string(128, '[') + std::string(128, ']');
  answer(200, nested);
  EXPECT_EQ(call_vesk_gate({server.url("/gate"), nullptr}).dump(), nested);

  // The answer need not be an object. The payload may be a bare value too, and a null one is sent
  // as the text "null", not as an empty body.
  answer(200, "42");
  EXPECT_EQ(call_vesk_gate({server.url("/gate"), nullptr}), Json(42));
  EXPECT_EQ(server.requests().back().body, "null");
  call_vesk_gate({server.url("/gate"), "text"});
  EXPECT_EQ(server.requests().back().body, R"("text")");
}

// The sentences follow the same status rules as for the provider commands, with the relay's own
// label in place of theirs.
TEST_F(ProviderCalls, RelayFailures) {
  const std::pair<std::string, std::string> answers[] = {
      {http_reply(204, "", ""), "Evaluation service returned an unexpected response format."},
      {http_reply(200, "{"), "Evaluation service returned an unexpected response format."},
      {http_reply(503, R"({"detail":"x"})"), "Evaluation service is experiencing issues. Try again shortly."},
      {http_reply(429, ""), "Rate limit exceeded for Evaluation service. Too many requests."},
      // Too deep to be written back to the page without exhausting the stack.
      {http_reply(200, std::string(100000, '[') + std::string(100000, ']')),
       "Evaluation service returned an unexpected response format."},
  };
  for (const auto& [raw, sentence] : answers) {
    answer(raw);
    EXPECT_EQ(sentence_of([&] { call_vesk_gate({server.url("/gate"), Json::object()}); }), sentence);
  }
  const auto sent = server.requests().size();
  // None of these is a full http address, so each must be refused locally; the count taken above
  // shows that nothing was sent.
  for (const std::string& endpoint : std::vector<std::string>{"", "/gate", "ftp://127.0.0.1/", "gate.example"}) {
    EXPECT_EQ(sentence_of([&] {
                call_vesk_gate({endpoint, Json::object()});
              }),
              "Unable to reach evaluation service. Check your network connection.")
        << endpoint;
  }
  EXPECT_EQ(server.requests().size(), sent);
}

// A request read from the page's text goes out as the same bytes as one read
// from its decoded arguments, for every command; and a bad argument gives the
// same sentence either way.
TEST_F(ProviderCalls, ThePagesTextAndItsDecodedArgumentsSendTheSameRequest) {
  // Mixes characters that JSON must escape, such as quotes, the backslash and control bytes, with
  // ones that may stay as they are, such as DEL and letters of two, three and four UTF-8 bytes.
  // Two writers that escape differently would disagree here.
  const std::string tricky = "say \"hi\"\\ / \b\f\n\r\t \x01\x1f\x7f é 中 😀 \u2028";
  const Json args = {{"provider", "groq"},
                     {"baseUrl", ""},
                     {"model", "m/1 " + tricky},
                     {"systemPrompt", tricky},
                     {"messages", Json::array({{{"role", "user"}, {"content", tricky}, {"extra", {1, "x"}}},
                                               {"system", "pair"},
                                               {{"role", "assistant"}, {"content", ""}}})},
                     {"apiKeyOverride", "own"}};
  // Wraps the arguments in an invocation, writes it as text and reads that text back, as if the
  // page had sent it. The result is null when the text cannot be read that way.
  const auto raw_of = [](const Json& a) {
    auto inv = shell::read_raw_invocation(Json{{"cmd", "c"}, {"args", a}}.dump());
    return inv ? std::make_shared<const shell::RawInvocation>(std::move(*inv)) : nullptr;
  };
  const auto raw = raw_of(args);
  ASSERT_TRUE(raw);
  using Call = LlmResult (*)(const Endpoints&, ApiKeyStore&, const LlmRequest&);
  // The four commands share one signature, so a function pointer is enough to run the same
  // comparison on each.
  for (const auto& [command, call] : {std::pair<const char*, Call>{"call_openai", call_openai_at},
                                      {"call_claude", call_claude_at},
                                      {"call_gemini", call_gemini_at},
                                      {"call_openai_compatible", call_openai_compatible_at}}) {
    const std::string name = command;
    SCOPED_TRACE(name);
    const bool names_provider = name == "call_openai_compatible";
    const auto from_text = LlmRequest::read(raw, name, names_provider);
    // Without this check both requests might come from decoded arguments, and comparing them would
    // prove nothing.
    EXPECT_TRUE(from_text.wire) << "the page's text was decoded after all";
    call(at(), keys, from_text);
    call(at(), keys, LlmRequest::read(args, name, names_provider));
    // The server has served earlier rounds too, so the pair to compare is the last two requests.
    const auto reqs = server.requests();
    ASSERT_GE(reqs.size(), 2u);
    const auto& a = reqs[reqs.size() - 2];
    const auto& b = reqs.back();
    EXPECT_EQ(a.target, b.target);
    EXPECT_EQ(a.headers, b.headers);
    EXPECT_EQ(a.body, b.body);
    // Parsing and writing the body again must give the same bytes, which rules out stray blanks,
    // unsorted keys and a different choice of escapes.
    EXPECT_EQ(a.body, Json::parse(a.body).dump());  // compact, keys in order

    for (const char* key : {"model", "systemPrompt", "messages", "apiKeyOverride"}) {
      // A number, an object and a list holding a message with numeric content: each is wrong for
      // each of the four arguments, and for the messages the third is wrong only deep inside.
      for (const Json& bad : {Json(5), Json({{"role", "x"}}), Json::array({{{"role", "x"}, {"content", 1}}})}) {
        Json changed = args;
        changed[key] = bad;
        // The decoded reading supplies the expected sentence, so the two ways are held to each
        // other and not to a fixed text.
        const auto expected = sentence_of([&] { LlmRequest::read(changed, name, names_provider); });
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(sentence_of([&] { LlmRequest::read(raw_of(changed), name, names_provider); }), expected)
            << key << " = " << bad;
      }
      // For an argument left out, only agreement is required: both ways must give the same
      // outcome, whether or not the argument may be omitted.
      Json without = args;
      without.erase(key);
      EXPECT_EQ(sentence_of([&] { LlmRequest::read(raw_of(without), name, names_provider); }),
                sentence_of([&] { LlmRequest::read(without, name, names_provider); }))
          << key;
    }
  }
}
