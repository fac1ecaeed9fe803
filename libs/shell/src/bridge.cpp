/*
 * Connects the page's script to the application's commands and events. A message becomes an
 * Invocation that goes to the plugin handler or the application's handler, and its Responder
 * brings the answer back on the event-loop thread, whichever thread gives it. Events go the other
 * way, as script run in the page for each registered handler. Deliveries under way are counted so
 * that closing the main window can wait for them.
 */
#include "shell/bridge.hpp"

#include "shell/json_text.hpp"

namespace shell {

std::string reply_envelope(bool ok, const std::string& text) {
  // A success text is inserted as it stands and so must already be JSON; an error is plain text
  // and is escaped by the writer.
  if (ok) return "{\"ok\":true,\"value\":" + text + "}";
  return write_json_text(Json{{"ok", false}, {"error", text}});
}

namespace {

// The toolkit's reply may be released on the event-loop thread only, but the
// last copy of a responder may end on a worker (after its answer went to the
// loop, or unanswered): a release there is handed to the loop.
std::shared_ptr<PageReply> released_on_loop(BridgeBackend& backend, std::shared_ptr<PageReply> reply) {
  PageReply* held = reply.get();
  // The deleter owns the original pointer and ignores its argument, so the last copy of the
  // returned pointer decides on which thread the reply is let go. The backend is held by reference
  // and must outlive all copies.
  return {held, [&backend, reply = std::move(reply)](PageReply*) mutable {
            if (backend.on_event_loop_thread())
              reply.reset();
            else
              backend.post([reply = std::move(reply)]() mutable { reply.reset(); });
          }};
}

}  // namespace

bool is_origin(std::string_view uri, std::string_view origin) {
  if (origin.empty() || !uri.starts_with(origin)) return false;
  return uri.size() == origin.size() || uri[origin.size()] == '/';
}

// The host functions capture this, so the bridge must stay at its address while they can be
// called.
Bridge::Bridge(BridgeBackend& backend, BridgeConfig config) : backend_(backend), config_(std::move(config)) {
  host_.open_url = [this](const std::string& url) { backend_.open_url(url); };
  host_.save_dialog = [this](const Json& o, std::function<void(std::optional<std::string>)> done) {
    backend_.save_dialog(o, std::move(done));
  };
  host_.confirm = [this](const std::string& m, std::function<void(bool)> done) {
    backend_.confirm(m, std::move(done));
  };
  host_.message = [this](const std::string& m, std::function<void()> done) { backend_.message(m, std::move(done)); };
  host_.write_clipboard = [this](const std::string& text) { backend_.write_clipboard(text); };
  host_.on_page_listen = config_.on_page_listen;
}

bool Bridge::local_uri(const std::string& uri) const {
  return is_origin(uri, config_.origin) || is_origin(uri, config_.dev_origin);
}

void Bridge::on_message(std::string_view text, std::shared_ptr<PageReply> reply) {
  // The origin is the one the view shows now, not one the message claims.
  auto current = backend_.page_uri();
  bool local = current && local_uri(*current);

  Invocation inv;
  inv.window_label = config_.window_label;
  inv.from_local_origin = local;
  // A name is present only when reads_raw_args is set, which makes the call in the condition
  // valid. If the raw read fails, inv.raw stays empty and the message takes the ordinary JSON
  // route below.
  if (auto name = config_.reads_raw_args ? leading_command(text) : std::nullopt;
      name && config_.reads_raw_args(*name)) {
    if (auto raw = read_raw_invocation(text)) {
      inv.name = raw->name;
      inv.raw = std::make_shared<const RawInvocation>(std::move(*raw));
    }
  }
  if (!inv.raw) {
    auto read = read_json_text(text);
    if (!read.value) {
      reply->fail(read.too_deep ? "malformed invocation: " + read.error : "malformed invocation");
      return;
    }
    Json& parsed = *read.value;
    auto cmd = parsed.is_object() ? parsed.find("cmd") : parsed.end();
    if (!parsed.is_object() || cmd == parsed.end() || !cmd->is_string()) {
      reply->fail("malformed invocation");
      return;
    }
    inv.name = std::move(cmd->get_ref<std::string&>());
    // Moved, not copied: a long transcript is not duplicated on the way in.
    auto args = parsed.find("args");
    inv.args = args != parsed.end() ? std::move(*args) : Json::object();
  }

  BridgeBackend& backend = backend_;
  reply = released_on_loop(backend, std::move(reply));
  // Captures the backend and not the bridge, so a late answer needs only the backend alive. The
  // envelope is built on the answering thread, which keeps that work off the loop when a worker
  // answers.
  inv.responder = Responder([&backend, reply](bool ok, const std::string& text) {
    auto send = [reply, envelope = reply_envelope(ok, text)] { reply->send(envelope); };
    if (backend.on_event_loop_thread())
      send();
    else
      backend.post(send);
  });

  if (inv.name.starts_with("plugin:")) {
    // Plugin commands are passed on from any origin; handle_plugin receives the access list and,
    // in inv, whether the origin is local.
    handle_plugin(inv, config_.acl, page_listeners_, host_);
  } else if (!local) {
    // Only the private origin may reach the application's commands.
    inv.responder.reject(Acl::refusal(inv.name));
  } else if (!config_.invoke_handler || !config_.invoke_handler(inv)) {
    // A handler that returns false must leave the name and responder in place, as both are used
    // here.
    inv.responder.reject("Command " + inv.name + " not found");
  }
}

void Bridge::deliver_event(const std::string& event, const Json& payload) {
  auto handlers = page_listeners_.handlers_for(event);
  if (handlers.empty()) return;
  std::string script;
  for (auto id : handlers) {
    Json msg = {{"event", event}, {"id", id}, {"payload", payload}};
    script += "window.__shell.deliver(" + std::to_string(id) + "," + write_json_text(msg) + ");";
  }
  backend_.post([this, script] {
    // Counted before the script starts, so a completion that comes at once finds the count raised.
    // When the script cannot be run, the count is taken back here.
    ++deliveries_in_flight_;
    if (!backend_.run_page_script(script, [this] { delivered(); })) --deliveries_in_flight_;
  });
}

void Bridge::delivered() {
  // With two deliveries under way and a close held, the first completion leaves 1 and the second
  // reaches 0 and closes the window.
  if (--deliveries_in_flight_ == 0 && close_waiting_) {
    close_waiting_ = false;
    backend_.close_main_window();
  }
}

// A new window is refused in every case; a web link outside the local origins still opens in the
// browser.
bool Bridge::allow_navigation(const std::string& uri, bool new_window) {
  if (!new_window && (local_uri(uri) || uri == "about:blank")) return true;
  // Leaving the private origin is refused; web links go to the default browser.
  if ((uri.starts_with("http://") || uri.starts_with("https://")) && !local_uri(uri)) backend_.open_url(uri);
  return false;
}

// True tells the caller to keep the window open until delivered() closes it. A second request
// while one is waiting gets false, so a page that never finishes cannot block closing for good.
bool Bridge::hold_close_for_deliveries() {
  if (deliveries_in_flight_ == 0 || close_waiting_) return false;
  close_waiting_ = true;
  return true;
}

// The handler ids belong to the old page's script and mean nothing to the new one.
void Bridge::page_replaced() { page_listeners_.clear(); }

}  // namespace shell
