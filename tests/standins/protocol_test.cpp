#include "fixture.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <regex>

namespace standins::testing {
namespace {

// A config that session creation accepts: one moderator, one deliberator and no API keys. Tests
// that need a refusal copy it and break one thing, so a new rule for sessions has to be met here
// first.
const json kTwoActors = {
    {"config",
     {{"objective", {{"statement", "Choose the storage engine for the audit archive this quarter"}}},
      {"actors",
       {{{"id", "mod"}, {"name", "Mod"}, {"provider", "claude"}, {"model", "claude-sonnet-4-6"}, {"role", "moderator"}},
        {{"id", "a"}, {"name", "Alice"}, {"provider", "openai"}, {"model", "gpt-4o"}, {"role", "deliberator"}}}}}},
    {"apiKeys", json::object()},
    {"userId", "desktop-user"}};

using ProtocolTest = StandinsTest;

TEST_F(ProtocolTest, PreflightGrantsOnlyTheAppOrigin) {
  httplib::Headers ask = {{"Origin", "app://localhost"},
                          {"Access-Control-Request-Method", "POST"},
                          {"Access-Control-Request-Headers", "authorization,content-type"}};
  // The paths cover the session, auth, functions and table routes. A preflight carries no token,
  // so the 204 also shows that it is answered ahead of the token check.
  for (const char* path : {"/api/session/create", "/api/auth/desktop-token", "/data/functions/v1/profile-crud",
                           "/data/rest/v1/role_templates"}) {
    Answer a = send("OPTIONS", path, "", ask);
    EXPECT_EQ(a.status, 204) << path;
    EXPECT_EQ(a.header("Access-Control-Allow-Origin"), "app://localhost") << path;
    EXPECT_NE(a.header("Access-Control-Allow-Methods").find("POST"), std::string::npos);
    EXPECT_NE(a.header("Access-Control-Allow-Methods").find("GET"), std::string::npos);
    for (const char* h : {"Authorization", "Content-Type", "apikey"})
      EXPECT_NE(a.header("Access-Control-Allow-Headers").find(h), std::string::npos) << h;
  }

  Answer foreign = send("OPTIONS", "/api/session/create", "",
                        {{"Origin", "http://evil.example"}, {"Access-Control-Request-Method", "POST"}});
  // The status is left open, because a browser goes by the grant headers. header() gives an empty
  // string for a header that is absent, so these lines ask for no grant at all.
  EXPECT_EQ(foreign.header("Access-Control-Allow-Origin"), "");
  EXPECT_EQ(foreign.header("Access-Control-Allow-Methods"), "");

  // Actual answers, failures included, carry the grant so the page can read them.
  Answer refused = post("/api/session/create", kTwoActors, {{"Origin", "app://localhost"}});
  // Passing headers replaces the default bearer token, so this request has an origin but no token
  // and must fail with 401.
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.header("Access-Control-Allow-Origin"), "app://localhost");
}

TEST_F(ProtocolTest, TokenRoutesRefuseMissingAndUnknownTokens) {
  // The session exists, so a refusal on the paths below cannot be put down to an unknown id.
  std::string id = ok("/api/session/create", kTwoActors)["sessionId"];
  const std::vector<std::pair<std::string, std::string>> guarded = {
      {"POST", "/api/session/create"},
      {"GET", "/api/session/list"},
      {"GET", "/api/session/" + id + "/state"},
      {"POST", "/api/session/" + id + "/next-turn"},
      {"POST", "/api/session/" + id + "/evaluate-contribution"},
      {"POST", "/api/session/" + id + "/round-synthesis"},
      {"POST", "/api/session/" + id + "/end"},
      {"POST", "/api/session/" + id + "/closing-synthesis"},
      {"POST", "/api/session/" + id + "/pause"},
      {"POST", "/api/session/" + id + "/resume"},
      {"POST", "/api/session/" + id + "/moderator/command"},
      {"POST", "/api/session/" + id + "/moderator/close"},
      {"POST", "/api/session/" + id + "/moderator/announce-convergence"},
      {"POST", "/api/session/" + id + "/moderator/request-vote"},
      {"POST", "/api/session/" + id + "/moderator/issue-synthesis"},
      {"POST", "/api/session/" + id + "/roberts-action"},
      {"POST", "/api/session/" + id + "/provider-failure"},
      {"GET", "/api/session/" + id + "/export/pdf"},
      {"POST", "/data/functions/v1/profile-crud"},
  };
  for (const auto& [method, path] : guarded) {
    // The body "{}" has no config to create a session from, so a 401 here shows that the token is
    // judged before the body.
    EXPECT_EQ(send(method, path, "{}", {}).status, 401) << method << " " << path << " without a token";
    EXPECT_EQ(send(method, path, "{}", bearer("stale")).status, 401) << method << " " << path << " with a stale token";
  }

  // The client sends these three without a token; a token it does send must still be valid.
  const std::vector<std::pair<std::string, json>> open = {
      {"/api/session/" + id + "/moderator/contribute", {{"actorId", "a"}, {"text", "An answer"}}},
      {"/api/session/" + id + "/clarification-context",
       {{"targetActorId", "a"}, {"question", "Why?"}, {"askingActorName", "Mod"}}},
      {"/api/session/" + id + "/actor/a/status", {{"status", "deafened"}}},
  };
  for (const auto& [path, body] : open) {
    EXPECT_EQ(post(path, body, {}).status, 200) << path;
    EXPECT_EQ(post(path, body, bearer("stale")).status, 401) << path;
  }
  // Completes the rule for open routes: no token and a valid token both pass, and just the unknown
  // one is refused. It also sets actor a, deafened by the loop, back to active.
  EXPECT_EQ(post("/api/session/" + id + "/actor/a/status", {{"status", "active"}}).status, 200);
}

TEST_F(ProtocolTest, SignInLinkExchangesOnceForADesktopTokenThatValidatesUntilTerminated) {
  Answer page = get("/sign-in?redirect=desktop&fresh=true", {});
  ASSERT_EQ(page.status, 200);
  // The smatch holds iterators into page.raw, so page must stay alive and unchanged until group 1,
  // the hex digits of the token, has been copied into link_token.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(page.raw, m, std::regex(R"re(href="parleywick://auth\?token=([0-9a-f]+)")re")))
      << page.raw;
  std::string link_token = m[1];

  // The token travels in the header and the null body is sent empty. An unknown link token is
  // tried first, then the real one twice, since the first success uses it up.
  EXPECT_EQ(post("/api/auth/desktop-token", nullptr, bearer("not-issued")).status, 401);
  Answer exchanged = post("/api/auth/desktop-token", nullptr, bearer(link_token));
  ASSERT_EQ(exchanged.status, 200);
  std::string desktop = exchanged.body()["token"];
  EXPECT_EQ(post("/api/auth/desktop-token", nullptr, bearer(link_token)).status, 401) << "a link token is one-time";

  json valid = ok("/api/auth/validate", {{"token", desktop}}, {});
  EXPECT_TRUE(valid["user_id"].is_string());
  EXPECT_TRUE(valid["expires_at"].is_string());
  // The exchanged token has to work in both places: in the body of the validate route and as the
  // bearer of a session route. Both are tried again after termination and must then answer 401.
  EXPECT_EQ(post("/api/session/create", kTwoActors, bearer(desktop)).status, 200);

  EXPECT_EQ(ok("/api/auth/desktop-terminate", {{"token", desktop}}, {}),
            json({{"terminated", true}, {"reason", nullptr}}));
  EXPECT_EQ(post("/api/auth/validate", {{"token", desktop}}, {}).status, 401);
  EXPECT_EQ(post("/api/session/create", kTwoActors, bearer(desktop)).status, 401);
  // Terminating again is no HTTP error: ok() still expects a 200, and the outcome is told by
  // terminated and reason in the body.
  EXPECT_EQ(ok("/api/auth/desktop-terminate", {{"token", desktop}}, {}),
            json({{"terminated", false}, {"reason", "no_sid_in_token"}}));
  // A body without a token field is a malformed request, hence 400, while a token that is present
  // but unknown gives 401.
  EXPECT_EQ(post("/api/auth/validate", {{"nope", 1}}, {}).status, 400);

  EXPECT_EQ(get("/user", {}).status, 200);
}

TEST_F(ProtocolTest, ControlRegistersTokensAndRevokesThem) {
  // Given both tokens, the server ties them together: exchanging link-1 yields desk-1 and not a
  // generated token. A session token registered alone, like desk-2 below, is valid at once, with
  // no exchange.
  control("tokens", {{"linkToken", "link-1"}, {"sessionToken", "desk-1"}});
  EXPECT_EQ(ok("/api/auth/desktop-token", nullptr, bearer("link-1"))["token"], "desk-1");
  control("tokens", {{"sessionToken", "desk-2"}});
  EXPECT_EQ(post("/api/auth/validate", {{"token", "desk-2"}}, {}).status, 200);
  control("tokens/revoke", {{"sessionToken", "desk-2"}});
  EXPECT_EQ(post("/api/auth/validate", {{"token", "desk-2"}}, {}).status, 401);
}

struct ProviderCase {
  std::string provider, path;
  // Takes the key as an argument because the formats carry it in different headers, and the tests
  // send the same body with right, wrong, foreign and newly registered keys.
  std::function<httplib::Headers(const std::string& key)> headers;
  json body;
};

// One valid request per wire format; each names the speaker in its system prompt.
std::vector<ProviderCase> provider_cases() {
  auto bearer_key = [](const std::string& k) { return httplib::Headers{{"Authorization", "Bearer " + k}}; };
  // In this format the system prompt is the first entry of messages. The other two formats below
  // keep it in a field of its own, so their message lists hold just the user's text.
  json chat = {{"model", "m-1"},
               {"max_tokens", 4096},
               {"temperature", 0.7},
               {"messages",
                {{{"role", "system"}, {"content", "You are Alice.\nBe brief."}},
                 {{"role", "user"}, {"content", "one two three"}}}}};
  // The order is part of the contract: tests pick index 0 for openai, 5 for claude and 6 for
  // gemini. A new provider goes at the end, or those indices have to change with it.
  std::vector<ProviderCase> cases;
  for (auto [id, path] :
       std::vector<std::pair<std::string, std::string>>{{"openai", "/openai/v1/chat/completions"},
                                                        {"xai", "/xai/v1/chat/completions"},
                                                        {"groq", "/groq/openai/v1/chat/completions"},
                                                        {"mistral", "/mistral/v1/chat/completions"},
                                                        {"perplexity", "/perplexity/chat/completions"}}) {
    cases.push_back({id, path, bearer_key, chat});
  }
  // Mind the braces in messages: a list of pairs that start with a string becomes a JSON object,
  // and the extra pair of braces around it makes an array holding that one object.
  cases.push_back({"claude",
                   "/anthropic/v1/messages",
                   [](const std::string& k) {
                     return httplib::Headers{{"x-api-key", k}, {"anthropic-version", "2023-06-01"}};
                   },
                   {{"model", "m-1"},
                    {"max_tokens", 4096},
                    {"system", "You are Alice.\nBe brief."},
                    {"messages", {{{"role", "user"}, {"content", "one two three"}}}}}});
  cases.push_back({"gemini",
                   "/gemini/v1beta/models/m-1:generateContent",
                   [](const std::string& k) {
                     return httplib::Headers{{"x-goog-api-key", k}};
                   },
                   {{"contents", {{{"role", "user"}, {"parts", {{{"text", "one two three"}}}}}}},
                    {"generationConfig", {{"maxOutputTokens", 4096}, {"temperature", 0.7}}},
                    {"systemInstruction", {{"parts", {{{"text", "You are Alice.\nBe brief."}}}}}}}});
  return cases;
}

// A call to the Claude stand-in on a connection of its own: its status, or -1.
std::future<int> call_claude(int port) {
  // The async policy starts a thread right away. A deferred call would not be sent until get(),
  // and a test that waits for the request to show up in the log would wait in vain. The port is
  // captured by value because the thread can outlive this function's parameter.
  return std::async(std::launch::async, [port] {
    const ProviderCase claude = provider_cases()[5];
    httplib::Client c("127.0.0.1", port);
    // Bounds a held call that nobody releases: after ten seconds without data the result is empty
    // and the future yields -1.
    c.set_read_timeout(10, 0);
    auto r = c.Post(claude.path, claude.headers("local-claude-key"), claude.body.dump(), "application/json");
    return r ? r->status : -1;
  });
}

// The longest queue of pending connections the kernel keeps for this
// process's listening socket on the port; -1 without one.
int listen_backlog(int port) {
  // The server runs inside the test process, so its listening socket is among this process's own
  // descriptors. The entry names are the descriptor numbers.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(entry.path().filename().string());
    int listening = 0;
    socklen_t len = sizeof listening;
    // Files and pipes fail this query, and connected sockets answer 0. That matters for
    // connections the server has accepted, which share its local port and would otherwise match
    // below.
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening) continue;
    sockaddr_in addr{};
    // getsockopt writes the size it used back into len, so len is set afresh before each call that
    // takes another structure.
    len = sizeof addr;
    // The port is stored in network byte order, so it is converted before it is compared.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET ||
        ntohs(addr.sin_port) != port)
      continue;
    tcp_info info{};
    len = sizeof info;
    // For a listening socket the kernel reports its backlog here.
    return getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 ? static_cast<int>(info.tcpi_sacked) : -1;
  }
  return -1;
}

// The text and counts of any of the three answer shapes.
std::tuple<std::string, long, long, long> read_reply(const std::string& provider, const json& a) {
  if (provider == "claude") {
    // This format reports no total, so the sum stands in for it. The check of the total against
    // prompt plus completion therefore says something only about the other formats, which send a
    // total themselves.
    long p = a["usage"]["input_tokens"], c = a["usage"]["output_tokens"];
    return {a["content"][0]["text"], p, c, p + c};
  }
  if (provider == "gemini") {
    const json& u = a["usageMetadata"];
    return {a["candidates"][0]["content"]["parts"][0]["text"], u["promptTokenCount"], u["candidatesTokenCount"],
            u["totalTokenCount"]};
  }
  // Reached by each remaining provider, as they share the chat completions format. A provider with
  // another shape needs its own branch above.
  const json& u = a["usage"];
  return {a["choices"][0]["message"]["content"], u["prompt_tokens"], u["completion_tokens"], u["total_tokens"]};
}

TEST_F(ProtocolTest, EachProviderAnswersInItsWireFormatWithTheRightKeyOnly) {
  for (const auto& c : provider_cases()) {
    SCOPED_TRACE(c.provider);
    // The key's headers replace the default bearer token, so the provider route sees no session
    // token along with it.
    Answer a = post(c.path, c.body, c.headers(default_provider_key(c.provider)));
    ASSERT_EQ(a.status, 200) << a.raw;
    auto [text, prompt, completion, total] = read_reply(c.provider, a.body());
    // The answer echoes the first line of the system prompt, then the provider, the model and the
    // message count. The count leaves the system prompt out: the chat body holds two entries and
    // still gives 1, the same as the formats that keep the prompt apart.
    EXPECT_EQ(text, "You are Alice. [" + c.provider + "/m-1; 1 messages]");
    // Five words in "You are Alice. Be brief." and three in "one two three" make 8, whichever
    // field the format puts them in.
    EXPECT_EQ(prompt, 8);  // the words of the system prompt and the message
    EXPECT_GT(completion, 0);
    EXPECT_EQ(total, prompt + completion);

    EXPECT_EQ(post(c.path, c.body, c.headers("wrong")).status, 401);
    EXPECT_EQ(post(c.path, c.body, {}).status, 401);
    // Another provider's key does not open this one.
    std::string other = c.provider == "openai" ? "xai" : "openai";
    // The foreign key is a real one for its own provider, so accepting it would mean that keys are
    // not kept apart. For openai the key of xai is used, since its own would be right.
    EXPECT_EQ(post(c.path, c.body, c.headers(default_provider_key(other))).status, 401);

    control("provider-keys", {{"provider", c.provider}, {"key", "registered-" + c.provider}});
    EXPECT_EQ(post(c.path, c.body, c.headers("registered-" + c.provider)).status, 200);
    // send is used because post would turn its argument into valid JSON. The key is good here, so
    // the refusal is due to the body and comes as 400, not 401.
    EXPECT_EQ(send("POST", c.path, "{not json", c.headers("registered-" + c.provider)).status, 400);
  }
}

TEST_F(ProtocolTest, ProvidersRefuseRolesTheirApiDoesNotKnow) {
  auto cases = provider_cases();
  // These refer to elements of the local vector, which must not grow while they are in use. The
  // broken bodies below are copies, so each request differs from the valid one in a single point.
  auto& claude = cases[5];
  auto& gemini = cases[6];
  json with_system = claude.body;
  // This format takes the system prompt in the top-level system field, so a system role among the
  // messages is refused even though the key and the rest are right.
  with_system["messages"].push_back({{"role", "system"}, {"content", "x"}});
  EXPECT_EQ(post(claude.path, with_system, claude.headers("local-claude-key")).status, 400);
  json no_max = claude.body;
  no_max.erase("max_tokens");
  EXPECT_EQ(post(claude.path, no_max, claude.headers("local-claude-key")).status, 400);
  EXPECT_EQ(post(claude.path, claude.body, {{"x-api-key", "local-claude-key"}}).status, 400) << "no anthropic-version";

  json assistant = gemini.body;
  // Gemini names the speakers user and model, so the assistant role of the other formats is an
  // error here.
  assistant["contents"].push_back({{"role", "assistant"}, {"parts", {{{"text", "x"}}}}});
  EXPECT_EQ(post(gemini.path, assistant, gemini.headers("local-gemini-key")).status, 400);
  // With nothing between the slash and the colon there is no model id. The route then counts as
  // not found, although the body and the key are valid.
  EXPECT_EQ(post("/gemini/v1beta/models/:generateContent", gemini.body, gemini.headers("local-gemini-key")).status,
            404);
  // A model id with a slash arrives percent-encoded in one segment.
  EXPECT_EQ(post("/gemini/v1beta/models/a%2Fb:generateContent", gemini.body, gemini.headers("local-gemini-key")).status,
            404);

  json no_system = gemini.body;
  no_system.erase("systemInstruction");
  Answer a = post(gemini.path, no_system, gemini.headers("local-gemini-key"));
  // A missing system instruction is allowed: the answer puts a fixed phrase where the first line
  // of the prompt would be, and the message count stays 1.
  EXPECT_EQ(std::get<0>(read_reply("gemini", a.body())), "(no system prompt) [gemini/m-1; 1 messages]");
}

TEST_F(ProtocolTest, EvaluationGateAnswersAnyJsonValue) {
  for (const char* payload : {"null", "42", "\"text\"", "{\"b\":1,\"a\":2}"}) {
    // send passes the text on as it is; post would turn a null into an empty body. The received
    // value is compared as JSON, so the order of b and a does not matter.
    Answer a = send("POST", "/vesk", payload);
    ASSERT_EQ(a.status, 200) << payload;
    EXPECT_EQ(a.body()["received"], json::parse(payload));
    EXPECT_EQ(a.body()["certificate"], "FIXED_POINT");
  }
  // Empty text is not a JSON value, so it is refused, whereas the literal null above is accepted.
  // The GET below fails on its method and gets 405.
  EXPECT_EQ(send("POST", "/vesk", "").status, 400);
  EXPECT_EQ(send("GET", "/vesk").status, 405);
}

TEST_F(ProtocolTest, RoleTemplatesNeedTheAnonKeyAndHonourSelectAndOrder) {
  std::string path =
      "/data/rest/v1/role_templates?select=id,name,category,role,system_prompt,description,tags&order=category,name";
  // A missing key and a wrong one are refused alike. The key goes in the apikey header, and no
  // bearer token is sent with it.
  EXPECT_EQ(get(path, {}).status, 401);
  EXPECT_EQ(get(path, {{"apikey", "other"}}).status, 401);
  Answer a = get(path, {{"apikey", kAnonKey}, {"Content-Type", "application/json"}});
  ASSERT_EQ(a.status, 200);
  json rows = a.body();
  ASSERT_TRUE(rows.is_array());
  ASSERT_GE(rows.size(), 3u);
  for (std::size_t i = 1; i < rows.size(); ++i) {
    // Joins category and name, the two columns named in order, into one string. The strict
    // comparison below also fails if two rows share both.
    auto key = [&](std::size_t k) {
      return rows[k]["category"].get<std::string>() + "/" + rows[k]["name"].get<std::string>();
    };
    EXPECT_LT(key(i - 1), key(i));
  }
  for (const auto& r : rows) {
    // One field for each of the seven columns in select. With select=name below, a row shrinks to
    // one field, and an unknown column is refused with 400.
    EXPECT_EQ(r.size(), 7u);
    EXPECT_GE(r["system_prompt"].get<std::string>().size(), 200u) << "long enough for the editor to save";
  }
  json narrow = get("/data/rest/v1/role_templates?select=name", {{"apikey", kAnonKey}}).body();
  EXPECT_EQ(narrow[0].size(), 1u);
  EXPECT_EQ(get("/data/rest/v1/role_templates?select=nope", {{"apikey", kAnonKey}}).status, 400);
}

TEST_F(ProtocolTest, ProfileCrudKeepsProfilesAndGuardsSystemTemplates) {
  const std::string crud = "/data/functions/v1/profile-crud";
  json listed = ok(crud, {{"action", "list"}})["profiles"];
  // A new server starts with a single profile, a system template. Its id is kept for the refusals
  // below, where changing or deleting it must fail.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed[0]["is_system_template"].get<bool>());
  std::string system_id = listed[0]["id"];

  json body = {{"profile_name", "Mine"},
               {"objective_statement", "x"},
               {"success_criteria", json::array()},
               {"actors_config", {{{"id", "a"}, {"name", "A"}}}},
               {"custom_ground_rules", json::array()},
               {"session_defaults", {{"turnDelayMs", 100}}},
               {"roberts_rules_enabled", false},
               {"require_human_termination", false}};
  json created = ok(crud, {{"action", "create"}, {"profile", body}})["profile"];
  std::string id = created["id"];
  EXPECT_EQ(created["profile_name"], "Mine");
  EXPECT_FALSE(created["is_system_template"].get<bool>());

  body["profile_name"] = "Renamed";
  EXPECT_EQ(ok(crud, {{"action", "update"}, {"profile_id", id}, {"profile", body}})["profile"]["profile_name"],
            "Renamed");
  EXPECT_EQ(ok(crud, {{"action", "get"}, {"profile_id", id}})["profile"]["profile_name"], "Renamed");
  // The system template and the profile created above: the update replaced that profile and did
  // not add a third.
  EXPECT_EQ(ok(crud, {{"action", "list"}})["profiles"].size(), 2u);

  struct Refusal {
    json request;
    int status;
  };
  // Both broken bodies start from one that was just accepted, so the refusal can be due only to
  // the planted key or to the name, which consists of spaces and counts as empty.
  json leaky = body;
  leaky["actors_config"][0]["apiKey"] = "sk-secret";
  json unnamed = body;
  unnamed["profile_name"] = "  ";
  // Statuses by cause: 403 for touching the system template, 404 for an unknown id, and 400 for a
  // profile or an action that is not acceptable. The caller's token is valid in each case.
  for (const auto& [request, status] : std::vector<Refusal>{
           {{{"action", "update"}, {"profile_id", system_id}, {"profile", body}}, 403},
           {{{"action", "delete"}, {"profile_id", system_id}}, 403},
           {{{"action", "get"}, {"profile_id", "missing"}}, 404},
           {{{"action", "create"}, {"profile", leaky}}, 400},
           {{{"action", "create"}, {"profile", unnamed}}, 400},
           {{{"action", "rename"}}, 400},
       }) {
    Answer a = post(crud, request);
    EXPECT_EQ(a.status, status) << request.dump();
    EXPECT_TRUE(a.body()["error"].is_string()) << "the dialog shows `error`";
  }

  ok(crud, {{"action", "delete"}, {"profile_id", id}});
  EXPECT_EQ(post(crud, {{"action", "get"}, {"profile_id", id}}).status, 404);
}

TEST_F(ProtocolTest, SessionCreationRefusesLeakedKeysAndThinConfigs) {
  json leaky = kTwoActors;
  leaky["config"]["actors"][1]["apiKey"] = "sk-actor";
  json keyed = kTwoActors;
  // This is the second place where a key could leak in: the map beside config, which is empty in
  // the accepted version. The copy above plants one inside an actor.
  keyed["apiKeys"] = {{"openai", "sk"}};
  json lonely = kTwoActors;
  // Removes the deliberator. The moderator alone does not make a session.
  lonely["config"]["actors"].erase(1);
  json twins = kTwoActors;
  twins["config"]["actors"][1]["id"] = "mod";
  // The last body has a number where the config object belongs. It must be answered with a 400 and
  // an error text like the others.
  for (const json& body : {leaky, keyed, lonely, twins, json{{"config", 1}}}) {
    Answer a = post("/api/session/create", body);
    EXPECT_EQ(a.status, 400) << body.dump();
    EXPECT_TRUE(a.body()["error"].is_string());
  }
  // The token is valid and the id has never been handed out, so the answer is 404 and not 401.
  EXPECT_EQ(post("/api/session/sess-999999/next-turn", nullptr).status, 404);
  EXPECT_EQ(get("/api/session/sess-999999/state").status, 404);
}

TEST_F(ProtocolTest, ScriptedAnswersReplaceTheNextMatchingRequests) {
  const std::string path = "/openai/v1/chat/completions";
  json body = provider_cases()[0].body;
  auto key = bearer("local-openai-key");

  // The script answers the first two matching requests with 429 and is then spent, so the third
  // gets the real 200. Without times, as in the scripts further down, it serves one request.
  control("script", {{"path", path}, {"status", 429}, {"json", {{"error", "slow down"}}}, {"times", 2}});
  EXPECT_EQ(post(path, body, key).status, 429);
  EXPECT_EQ(post(path, body, key).body()["error"], "slow down");
  EXPECT_EQ(post(path, body, key).status, 200) << "used up after two";

  control("script", {{"path", path}, {"malformed", true}});
  Answer bad = post(path, body, key);
  EXPECT_EQ(bad.status, 200);
  // Status 200 with a body that does not parse: the caller sees success and fails only on reading
  // the JSON.
  EXPECT_TRUE(bad.body().is_discarded());

  // "*" stands for one segment, so a test can script a session it has not created yet.
  control("script", {{"method", "POST"}, {"path", "/api/session/*/next-turn"}, {"status", 401}});
  EXPECT_EQ(post("/api/session/anything/next-turn", nullptr).status, 401);
  // The script was used up by the request before, so this one reaches the real route, where no
  // session named anything exists.
  EXPECT_EQ(post("/api/session/anything/next-turn", nullptr).status, 404);

  // A script without a status only delays the real answer.
  control("script", {{"path", path}, {"delayMs", 300}});
  // Taken before the request is sent, so the measured time includes the whole delay. Only a lower
  // bound is checked, which keeps a slow machine from failing the test.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(post(path, body, key).status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));

  // "merge" lays keys over the real answer, which is still built.
  control("script", {{"path", path}, {"merge", {{"id", nullptr}, {"extra", json::array({nullptr})}}}});
  json merged = post(path, body, key).body();
  EXPECT_TRUE(merged["id"].is_null());
  EXPECT_EQ(merged["extra"], json::array({nullptr}));
  EXPECT_TRUE(merged["choices"].is_array()) << merged.dump();

  // Scripts never hijack preflights unless they name OPTIONS.
  control("script", {{"path", path}, {"status", 500}});
  // The preflight must also leave the script unspent: the POST that follows still receives the
  // scripted 500.
  EXPECT_EQ(send("OPTIONS", path, "", {{"Origin", "app://localhost"}}).status, 204);
  EXPECT_EQ(post(path, body, key).status, 500);
}

TEST_F(ProtocolTest, HeldRequestBlocksOnlyItselfUntilReleased) {
  control("script", {{"path", "/anthropic/v1/messages"}, {"hang", true}});
  // Runs on another thread because this call gets no answer until the release below; made here
  // directly, it would block the test itself.
  auto held = call_claude(port_);
  // Wait until the held request has arrived, then show the server still answers.
  for (int i = 0; i < 100 && requests().size() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // A timeout is the wanted result: the request is still held after a further 200 ms, while the
  // session creation below is served.
  EXPECT_EQ(held.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_EQ(post("/api/session/create", kTwoActors).status, 200);
  control("release");
  // get() has to come after the release. A released request goes on to its real answer, hence the
  // 200.
  EXPECT_EQ(held.get(), 200);
}

// Tests call the stand-ins many at a time: a burst of connections finds room
// in the listening queue (rather than being dropped and tried again a second
// later), and however many calls are held, every one is being served.
TEST_F(ProtocolTest, AHundredConcurrentCallsAreServedTogether) {
  // Leaves room for the 100 connections opened below even if none has been accepted yet.
  EXPECT_GE(listen_backlog(port_), 128);

  constexpr std::size_t kCalls = 100;
  // times has to match the number of calls. With the default of one, the first call would be held
  // and the others answered at once.
  control("script", {{"path", "/anthropic/v1/messages"}, {"hang", true}, {"times", kCalls}});
  std::vector<std::future<int>> calls;
  for (std::size_t i = 0; i < kCalls; ++i) calls.push_back(call_claude(port_));
  // Each held call is in the log once it is being served; the log is read beside them.
  std::size_t held = 0;
  // Control requests are not logged, so polling does not raise the count. If the held calls took
  // up all the server's capacity, the log request would go unanswered, come back with status 0
  // after the read timeout and end the loop.
  while (held < kCalls) {
    Answer log = get("/__control/requests", {});
    if (log.status != 200) break;
    held = log.body()["requests"].size();
  }
  EXPECT_EQ(held, kCalls);
  if (held == kCalls)
    control("release");
  else
    server_.stop();  // lets the held calls go
  // Each future is collected only after the release or the stop, since get() waits for its call to
  // finish.
  for (auto& c : calls) EXPECT_EQ(c.get(), 200);
}

TEST_F(ProtocolTest, RequestLogRecordsWhatArrivedAndResetForgetsEverything) {
  post("/api/session/create", kTwoActors, {{"Authorization", "Bearer local-desktop-token"}, {"X-Trace", "t1"}});
  get("/data/rest/v1/role_templates?order=name", {{"apikey", kAnonKey}});
  // Entries are in order of arrival, so index 0 is the session request and index 1 the template
  // request.
  json log = requests();
  ASSERT_EQ(log.size(), 2u) << "control requests are not logged";
  EXPECT_EQ(log[0]["method"], "POST");
  EXPECT_EQ(log[0]["path"], "/api/session/create");
  // Header names are logged in lower case, whatever the sender wrote: X-Trace is found as x-trace.
  // This token is known to the server and is therefore kept in full.
  EXPECT_EQ(log[0]["headers"]["authorization"], "Bearer local-desktop-token");
  EXPECT_EQ(log[0]["headers"]["x-trace"], "t1");
  // The body is logged as the text that arrived, not as nested JSON, and is parsed before it is
  // compared.
  EXPECT_EQ(json::parse(log[0]["body"].get<std::string>()), kTwoActors);
  EXPECT_EQ(log[1]["query"]["order"], "name");
  EXPECT_EQ(log[1]["headers"]["apikey"], kAnonKey);

  // A credential nobody registered may be a real one: only its length is kept.
  post("/openai/v1/chat/completions", json::object(), bearer("sk-real-looking"));
  post("/anthropic/v1/messages", json::object(), {{"x-api-key", "abc"}});
  log = requests();
  // The scheme stays readable and only the token is counted: sk-real-looking has 15 characters. A
  // header without a scheme, such as x-api-key below, is replaced whole.
  EXPECT_EQ(log[2]["headers"]["authorization"], "Bearer <unregistered, 15 chars>");
  EXPECT_EQ(log[3]["headers"]["x-api-key"], "<unregistered, 3 chars>");

  // Leaves something of each kind behind for the reset: a token, an unspent script, logged
  // requests and a session.
  control("tokens", {{"sessionToken", "extra"}});
  control("script", {{"path", "/api/session/list"}, {"status", 500}});
  control("reset");
  EXPECT_EQ(requests().size(), 0u);
  // Shows two things at once: the script that would have answered 500 is gone, and so are the
  // sessions. The default session token still works after a reset, while the added one is refused
  // below.
  EXPECT_EQ(get("/api/session/list").body()["sessions"].size(), 0u);
  EXPECT_EQ(get("/api/session/list", bearer("extra")).status, 401);

  post("/vesk", 1, {});
  // A second way to empty the log. The request before it puts an entry there, so the count of 0 is
  // not just left over from the reset.
  EXPECT_EQ(send("DELETE", "/__control/requests").status, 204);
  EXPECT_EQ(requests().size(), 0u);
}

}  // namespace
}  // namespace standins::testing
