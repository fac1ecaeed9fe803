/*
 * Sends named commands with JSON arguments through pw::invoke_handler and checks what comes back:
 * whether a name is known, the exact wording of argument and state errors, and the answers of
 * commands that work on a fresh app. The helper invoke turns the responder callback into a return
 * value, so tests read like synchronous calls. The last test goes without it and runs in a child
 * process where threads cannot be created.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>

#include "dispatcher.hpp"
#include "kx_auth_gate/gate.hpp"
#include "providers/api_key_store.hpp"
#include "support/without_threads.hpp"

using shell::Json;

namespace {

// `text` holds the JSON of the result when `ok` is true, and the error sentence otherwise.
struct Reply {
  bool ok;
  std::string text;
};

Reply invoke(shell::App& app, const std::string& name, const Json& args, bool* handled = nullptr) {
  // The responder shares ownership of the promise, so the promise stays alive for as long as a
  // command still holds its responder, even on another thread.
  auto promise = std::make_shared<std::promise<Reply>>();
  auto future = promise->get_future();
  shell::Invocation inv{name, args, "main", true, shell::Responder([promise](bool ok, const std::string& t) {
                          // A promise takes one value; a second answer to the same command would
                          // throw here.
                          promise->set_value({ok, t});
                        })};
  bool took = pw::invoke_handler(app, inv);
  if (handled) *handled = took;
  // An unhandled name must return before the wait, since no answer is expected for it.
  if (!took) return {false, "<not handled>"};
  // The ASSERT macros need a function returning void, so this helper uses EXPECT and adds the
  // command name to the failure.
  EXPECT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready) << name;
  return future.get();
}

shell::App app_with_states() {
  shell::App app;
  app.manage(std::make_shared<pw::providers::ApiKeyStore>());
  // An address nothing listens on: no command here reaches it.
  app.manage(std::make_shared<kx_auth_gate::AuthGateState>(kx_auth_gate::AuthGateConfig{
      "parleywick", "http://127.0.0.1:9/api/auth/validate", "http://127.0.0.1:9/api/auth/desktop-terminate"}));
  return app;
}

// Builds the full error for an absent argument: for get_api_key and provider it is "invalid args
// `provider` for command `get_api_key`: command get_api_key missing required key provider".
std::string missing(const std::string& cmd, const std::string& key) {
  return "invalid args `" + key + "` for command `" + cmd + "`: command " + cmd + " missing required key " + key;
}

}  // namespace

// Names must match exactly: the list holds an unknown name, a change of case, a trailing space, a
// prefixed name and an empty one.
TEST(Dispatcher, UnknownNamesAreNotHandled) {
  auto app = app_with_states();
  for (const char* name : {"nope", "auth_Status", "auth_status ", "plugin_auth_status", ""}) {
    // Starts as true so that the test fails if invoke does not write the flag.
    bool handled = true;
    invoke(app, name, Json::object(), &handled);
    EXPECT_FALSE(handled) << name;
  }
}

// Arguments are read in a fixed order and the first bad one is reported. With an empty object
// call_claude names `model`, although `systemPrompt` and `messages` are absent too, so a row that
// tests a later argument supplies valid earlier ones.
TEST(Dispatcher, ArgumentReadingInTableOrder) {
  auto app = app_with_states();
  // A valid list, needed to get past `messages` to the check of `apiKeyOverride`.
  const Json msgs = Json::array({{{"role", "user"}, {"content", "hi"}}});
  // The texts are compared in full, so a change in wording or quoting fails the row. The last row
  // passes an array in place of the argument object and expects the missing-key error.
  struct Case {
    const char* cmd;
    Json args;
    std::string error;
  } cases[] = {
      {"call_claude", Json::object(), missing("call_claude", "model")},
      {"call_claude",
       {{"model", 1}},
       "invalid args `model` for command `call_claude`: invalid type: integer `1`, expected a string"},
      {"call_claude", {{"model", "m"}, {"systemPrompt", "s"}}, missing("call_claude", "messages")},
      {"call_claude",
       {{"model", "m"}, {"systemPrompt", "s"}, {"messages", Json::array({{{"role", "user"}}})}},
       "invalid args `messages` for command `call_claude`: missing field `content`"},
      {"call_claude",
       {{"model", "m"}, {"systemPrompt", "s"}, {"messages", msgs}, {"apiKeyOverride", 5}},
       "invalid args `apiKeyOverride` for command `call_claude`: invalid type: integer `5`, expected a string"},
      {"call_openai", {{"model", "m"}}, missing("call_openai", "systemPrompt")},
      {"call_gemini",
       {{"model", "m"}, {"systemPrompt", nullptr}},
       "invalid args `systemPrompt` for command `call_gemini`: invalid type: null, expected a string"},
      {"call_openai_compatible", {{"provider", "xai"}}, missing("call_openai_compatible", "baseUrl")},
      {"call_vesk_gate", {{"endpoint", "http://x"}}, missing("call_vesk_gate", "payload")},
      {"get_api_key", Json::object(), missing("get_api_key", "provider")},
      {"set_api_keys",
       {{"keysMap", {{"openai", 3}}}},
       "invalid args `keysMap` for command `set_api_keys`: invalid type: integer `3`, expected a string"},
      {"set_api_keys",
       {{"keysMap", Json::array()}},
       "invalid args `keysMap` for command `set_api_keys`: invalid type: sequence, expected a map"},
      {"save_session_config", Json::object(), missing("save_session_config", "config")},
      {"write_export_file", Json::object(), missing("write_export_file", "path")},
      {"write_export_file", {{"path", "/nonexistent/x.md"}}, missing("write_export_file", "content")},
      {"write_export_binary", {{"path", "/x"}}, missing("write_export_binary", "base64Content")},
      {"auth_sign_in", Json::object(), missing("auth_sign_in", "token")},
      {"auth_set_session_active",
       {{"active", "true"}},
       "invalid args `active` for command `auth_set_session_active`: invalid type: string \"true\", expected a "
       "boolean"},
      {"auth_set_session_active",
       {{"active", nullptr}},
       "invalid args `active` for command `auth_set_session_active`: invalid type: null, expected a boolean"},
      {"auth_set_session_active", Json::array(), missing("auth_set_session_active", "active")},
  };
  for (const auto& c : cases) {
    auto r = invoke(app, c.cmd, c.args);
    EXPECT_FALSE(r.ok) << c.cmd << " " << c.args.dump();
    EXPECT_EQ(r.text, c.error) << c.cmd << " " << c.args.dump();
  }
}

TEST(Dispatcher, MissingGateStateIsReported) {
  // Nothing is managed here, unlike in app_with_states. The valid `active` below leaves the absent
  // state as the thing to report.
  shell::App app;
  for (const char* cmd : {"auth_status", "auth_sign_out", "auth_set_session_active"}) {
    auto r = invoke(app, cmd, {{"active", true}});
    EXPECT_EQ(r.text, std::string("state not managed for field `state` on command `") + cmd +
                          "`. You must call `.manage()` before using this command");
  }
}

TEST(Dispatcher, CommandsWithoutArgumentsIgnoreTheObjectAndAnswer) {
  auto app = app_with_states();
  auto status = invoke(app, "auth_status", {{"anything", 1}});
  ASSERT_TRUE(status.ok);
  // rfind with position 0 tests for a prefix; the fields after `is_nonprod` are left unchecked.
  EXPECT_EQ(status.text.rfind("{\"state\":\"signed_out\",\"profile\":\"prod\",\"is_nonprod\":false", 0), 0u)
      << status.text;
  // On a fresh app there is no token and no stored key, and both come back as the JSON text null,
  // not as an error.
  EXPECT_EQ(invoke(app, "auth_get_token_for_request", Json::object()).text, "null");
  EXPECT_EQ(invoke(app, "auth_set_session_active", {{"active", true}}).text, "null");
  EXPECT_EQ(invoke(app, "get_api_key", {{"provider", "openai"}}).text, "null");
  // Only the number of entries is checked, not their names or values.
  auto keys = Json::parse(invoke(app, "get_api_key_status", Json::object()).text);
  EXPECT_EQ(keys.size(), 7u);
}

// Where no thread can be created (process limits), an asynchronous command
// answers with a sentence; nothing is thrown back into the caller, which in the
// application is a toolkit signal handler where an exception ends the process.
TEST(Dispatcher, AWorkerThatCannotStartIsTheCommandsAnswer) {
  // The app is built inside the lambda so that it lives in the child; the returned string comes
  // back as run.output.
  const ChildRun run = run_without_threads([] {
    auto app = app_with_states();
    std::string answer = "<none>";
    shell::Invocation inv{"get_api_key_status", Json::object(), "main", true,
                          shell::Responder([&](bool ok, const std::string& t) { answer = (ok ? "ok " : "error ") + t; })};
    pw::invoke_handler(app, inv);
    return answer;
  });
  // When a signal ended the child, `code` holds the negated signal number, hence the minus sign in
  // the message.
  ASSERT_TRUE(run.exited) << "the child ended on signal " << -run.code;
  EXPECT_EQ(run.code, 0);
  // The ending is the system's text for EAGAIN, the error thread creation gives when a limit is
  // reached.
  EXPECT_EQ(run.output, "error Could not start get_api_key_status: Resource temporarily unavailable");
}
