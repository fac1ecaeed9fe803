/*
 * Maps a command name from the page to a body that reads its state and arguments and does the
 * work. invoke_handler finds the row in kCommands and hands it to run_body, on the spot or in a
 * spawned task. Bodies only return JSON text or throw; run_body turns either outcome into the
 * reply. reads_raw_args consults the same table, so a row's choice of body also decides how its
 * arguments are to be delivered.
 */
#include "dispatcher.hpp"

#include <array>
#include <iostream>
#include <string_view>
#include <system_error>

#include "desktop/desktop_commands.hpp"
#include "kx_auth_gate/commands.hpp"
#include "providers/provider_commands.hpp"
#include "shell/args.hpp"

namespace pw {
namespace {

using shell::App;
using shell::Json;
using Args = const Json&;
namespace kx = kx_auth_gate;
namespace pv = pw::providers;

// A body reads its injected values and arguments in table order and returns the
// reply's JSON text, or throws CommandError with the sentence.
using Body = std::string (*)(App&, Args, const std::string& name);
// A body that reads the page's text itself where the bridge hands it over.
using RawBody = std::string (*)(App&, const shell::Invocation&, const std::string& name);

// Sync bodies run on the caller's thread before invoke_handler returns, so they must be quick; the
// rows marked so work on AuthGateState alone. Async bodies run in a spawned task.
enum class Kind { Sync, Async };

struct Command {
  std::string_view name;
  Kind kind;
  Body body;
  // Every row sets exactly one of body and raw_body and leaves the other null. run_body calls
  // raw_body when it is set, so a row with neither would call a null pointer.
  RawBody raw_body = nullptr;
};

// Looks up shared state by its type and throws the sentence for the page when none is registered.
// The returned shared_ptr keeps the object alive while the body uses it.
template <class T>
std::shared_ptr<T> state(App& app, const std::string& name) {
  auto s = app.try_state<T>();
  if (!s)
    throw shell::CommandError("state not managed for field `state` on command `" + name +
                              "`. You must call `.manage()` before using this command");
  return s;
}

std::string str(Args a, const std::string& n, const char* key) {
  return shell::read_arg(a, n, key, shell::read_string);
}
std::string null_text() { return "null"; }
std::string opt_text(const std::optional<std::string>& s) { return s ? Json(*s).dump() : null_text(); }

// The lambda owns a copy of app, so it does not depend on the caller's reference. It is mutable
// because emit is called on that copy.
kx::Emit emitter(App& app) {
  return [app](const std::string& event, const Json& payload) mutable { app.emit(event, payload); };
}

// The two export writers: a path, then the content under its own key.
std::string write_export(Args a, const std::string& n, const char* content_key,
                         void (*write)(const std::string&, const std::string&)) {
  // Separate statements fix the order: when both arguments are bad, the page hears about the path.
  // As arguments of one call they could be read in either order.
  auto path = str(a, n, "path");
  auto content = str(a, n, content_key);
  write(path, content);
  return null_text();
}

// Gate operations on memory alone, without arguments or result.
template <void (*Op)(kx::AuthGateState&)>
std::string gate_op(App& app, Args, const std::string& n) {
  Op(*state<kx::AuthGateState>(app, n));
  return null_text();
}

// The four provider commands: the key store, then one request.
template <pv::LlmResult (*Call)(pv::ApiKeyStore&, const pv::LlmRequest&), bool NamesProvider = false>
std::string llm(App& app, const shell::Invocation& inv, const std::string& n) {
  // The store comes before the request, so a missing store is reported ahead of a bad argument.
  auto s = state<pv::ApiKeyStore>(app, n);
  auto request =
      inv.raw ? pv::LlmRequest::read(inv.raw, n, NamesProvider) : pv::LlmRequest::read(inv.args, n, NamesProvider);
  // By now both sources have given the same LlmRequest, so Call need not know which one was used.
  // NamesProvider is true only for call_openai_compatible, whose request also carries the provider
  // and its base URL.
  return pv::to_json_text(Call(*s, request));
}

// Names must be unique, since both look-ups stop at the first match. The table has static storage,
// and spawned tasks rely on that because they keep a reference to their row.
const std::array kCommands = {
    Command{"call_claude", Kind::Async, nullptr, llm<pv::call_claude>},
    Command{"call_openai", Kind::Async, nullptr, llm<pv::call_openai>},
    Command{"call_gemini", Kind::Async, nullptr, llm<pv::call_gemini>},
    Command{"call_openai_compatible", Kind::Async, nullptr, llm<pv::call_openai_compatible, true>},
    Command{
        "call_vesk_gate", Kind::Async,
        [](App&, Args a, const std::string& n) { return pv::call_vesk_gate(pv::GateRelayRequest::read(a, n)).dump(); }},
    Command{"get_api_key", Kind::Async,
            [](App& app, Args a, const std::string& n) {
              auto s = state<pv::ApiKeyStore>(app, n);
              return opt_text(pv::get_api_key(*s, str(a, n, "provider")));
            }},
    Command{"get_api_key_status", Kind::Async,
            [](App& app, Args, const std::string& n) {
              return pv::get_api_key_status(*state<pv::ApiKeyStore>(app, n)).dump();
            }},
    Command{"set_api_keys", Kind::Async,
            [](App& app, Args a, const std::string& n) {
              auto s = state<pv::ApiKeyStore>(app, n);
              pv::set_api_keys(*s, shell::read_arg(a, n, "keysMap", shell::read_string_map));
              return null_text();
            }},
    Command{"load_session_config", Kind::Async,
            [](App& app, Args, const std::string&) { return load_session_config(app).dump(); }},
    Command{"save_session_config", Kind::Async,
            [](App& app, Args a, const std::string& n) {
              save_session_config(app, shell::read_arg(a, n, "config", shell::read_value));
              return null_text();
            }},
    Command{"write_export_file", Kind::Async,
            [](App&, Args a, const std::string& n) { return write_export(a, n, "content", write_export_file); }},
    Command{
        "write_export_binary", Kind::Async,
        [](App&, Args a, const std::string& n) { return write_export(a, n, "base64Content", write_export_binary); }},
    Command{"auth_sign_in", Kind::Async,
            [](App& app, Args a, const std::string& n) {
              // The state is taken in its own statement, so its look-up comes before the token is
              // read; inside the call below the order would be open.
              auto s = state<kx::AuthGateState>(app, n);
              kx::auth_sign_in(emitter(app), *s, str(a, n, "token"));
              return null_text();
            }},
    Command{"auth_sign_out", Kind::Async,
            [](App& app, Args, const std::string& n) {
              kx::auth_sign_out(emitter(app), *state<kx::AuthGateState>(app, n));
              return null_text();
            }},
    Command{"auth_status", Kind::Sync,
            [](App& app, Args, const std::string& n) { return kx::auth_status(*state<kx::AuthGateState>(app, n)); }},
    Command{"auth_lock", Kind::Sync, gate_op<kx::auth_lock>},
    Command{"auth_unlock", Kind::Sync, gate_op<kx::auth_unlock>},
    Command{"auth_record_input_activity", Kind::Sync, gate_op<kx::auth_record_input_activity>},
    Command{"auth_get_token_for_request", Kind::Sync,
            [](App& app, Args, const std::string& n) {
              // No token is a normal answer here and reaches the page as null, not as an error.
              return opt_text(kx::auth_get_token_for_request(*state<kx::AuthGateState>(app, n)));
            }},
    Command{"auth_set_session_active", Kind::Sync,
            [](App& app, Args a, const std::string& n) {
              auto s = state<kx::AuthGateState>(app, n);
              kx::auth_set_session_active(*s, shell::read_arg(a, n, "active", shell::read_bool));
              return null_text();
            }},
};

// Answers the responder once the body is done. A CommandError's sentence goes to the page
// unchanged; for other exceptions the details go to standard error and the page learns only the
// command's name.
void run_body(App& app, const Command& c, const shell::Invocation& inv) {
  const std::string name(c.name);
  try {
    inv.responder.resolve_json_text(c.raw_body ? c.raw_body(app, inv, name) : c.body(app, inv.args, name));
  } catch (const shell::CommandError& e) {
    inv.responder.reject(e.what());
  } catch (const std::exception& e) {
    // A fault inside a body, not an error result.
    std::cerr << "[dispatcher] " << name << " failed: " << e.what() << "\n";
    inv.responder.reject("Internal error in " + name);
  }
}

}  // namespace

// An unknown name gives false, the same answer as a command that takes decoded arguments.
bool reads_raw_args(std::string_view name) {
  for (const Command& c : kCommands)
    if (c.name == name) return c.raw_body != nullptr;
  return false;
}

bool invoke_handler(App& app, shell::Invocation& inv) {
  for (const Command& c : kCommands) {
    if (c.name.size() != inv.name.size() || c.name != inv.name) continue;
    if (c.kind == Kind::Sync) {
      run_body(app, c, inv);
    } else {
      // A worker that cannot be started (process limits) answers the command;
      // the exception must not reach the toolkit's signal handler.
      const shell::Responder responder = inv.responder;
      try {
        // inv is moved into the task, so after a failed spawn it can no longer be used; the catch
        // answers through the responder copied beforehand. app is captured by copy, while c may be
        // a reference because the table outlives the call.
        app.spawn([app, &c, inv = std::move(inv)]() mutable { run_body(app, c, inv); });
      } catch (const std::system_error& e) {
        responder.reject("Could not start " + std::string(c.name) + ": " + e.code().message());
      }
    }
    // True also when the task could not be started: the invocation has been used up and answered,
    // so the caller must not answer it again.
    return true;
  }
  return false;
}

}  // namespace pw
