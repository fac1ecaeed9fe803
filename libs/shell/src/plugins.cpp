/*
 * Answers a page's calls to the plugin commands for events, opening addresses, dialogs and the
 * clipboard. handle_plugin asks the Acl first, then branches on the exact command name, reads the
 * arguments, and either answers at once or gives a host callback the responder to answer with. An
 * exception thrown on the way becomes a rejection carrying its text. PageListeners keeps the event
 * subscriptions under its own mutex.
 */
#include "shell/plugins.hpp"

#include <regex>

#include "shell/args.hpp"

namespace shell {

// One matching grant is enough, and a command with no entry is refused. A grant marked
// local_origin_only is passed over when from_local_origin is false.
bool Acl::allows(const std::string& command, const std::string& window_label, bool from_local_origin) const {
  auto it = grants_.find(command);
  if (it == grants_.end()) return false;
  for (const auto& g : it->second)
    if (g.window_label == window_label && (from_local_origin || !g.local_origin_only)) return true;
  return false;
}

// Adding the same event and handler twice gives two ids, and each has to be removed on its own.
std::uint64_t PageListeners::add(const std::string& event, std::uint64_t handler) {
  std::lock_guard lock(mu_);
  std::uint64_t id = next_++;
  entries_.emplace(id, Entry{event, handler});
  return id;
}

void PageListeners::remove(const std::string& event, std::uint64_t event_id) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(event_id);
  if (it != entries_.end() && it->second.event == event) entries_.erase(it);
}

std::vector<std::uint64_t> PageListeners::handlers_for(const std::string& event) const {
  std::lock_guard lock(mu_);
  std::vector<std::uint64_t> out;
  for (const auto& [id, e] : entries_)
    if (e.event == event) out.push_back(e.handler);
  return out;
}

void PageListeners::clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
}

// The final .+ needs one more character after \w+, which gives one back if it must: "tel:12"
// passes as "1" plus "2", while "tel:1" fails. Schemes match in lower case only.
bool shell_open_allowed(const std::string& url) {
  static const std::regex rule(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
  return std::regex_search(url, rule);
}

static std::uint64_t read_id(const Json& v) {
  if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0))
    throw ArgReasonError(invalid_type(v, "u32"));
  return v.get<std::uint64_t>();
}

void handle_plugin(Invocation& inv, const Acl& acl, PageListeners& listeners, const PluginHost& host) {
  const std::string& cmd = inv.name;
  if (!acl.allows(cmd, inv.window_label, inv.from_local_origin)) {
    inv.responder.reject(Acl::refusal(cmd));
    return;
  }
  // A copy, so the dialog lambdas can still answer after this function has returned.
  const Responder r = inv.responder;
  try {
    if (cmd == "plugin:event|listen") {
      auto event = read_arg(inv.args, cmd, "event", read_string);
      auto handler = read_arg(inv.args, cmd, "handler", read_id);
      r.resolve(listeners.add(event, handler));
      // The listener is stored before the host hears of it, so handlers_for already finds it from
      // inside this hook.
      if (host.on_page_listen) host.on_page_listen(event);
    } else if (cmd == "plugin:event|unlisten") {
      auto event = read_arg(inv.args, cmd, "event", read_string);
      auto id = read_arg(inv.args, cmd, "eventId", read_id);
      listeners.remove(event, id);
      r.resolve(nullptr);
    } else if (cmd == "plugin:shell|open") {
      auto path = read_arg(inv.args, cmd, "path", read_string);
      if (!shell_open_allowed(path)) throw CommandError("The address does not match the shell-open rule");
      if (host.open_url) host.open_url(path);
      r.resolve(nullptr);
    } else if (cmd == "plugin:dialog|save") {
      Json options = inv.args.is_object() && inv.args.contains("options") ? inv.args["options"] : Json::object();
      host.save_dialog(options, [r](std::optional<std::string> path) {
        if (path)
          r.resolve(*path);
        else
          r.resolve(nullptr);
      });
    } else if (cmd == "plugin:dialog|confirm") {
      auto message = read_arg(inv.args, cmd, "message", read_string);
      host.confirm(message, [r](bool yes) { r.resolve(yes); });
    } else if (cmd == "plugin:dialog|message") {
      auto message = read_arg(inv.args, cmd, "message", read_string);
      host.message(message, [r] { r.resolve(nullptr); });
    } else if (cmd == "plugin:clipboard|write_text") {
      // A write needs no fresh user gesture, unlike the page's own clipboard API.
      auto text = read_arg(inv.args, cmd, "text", read_string);
      host.write_clipboard(text);
      r.resolve(nullptr);
    } else {
      r.reject(Acl::refusal(cmd));
    }
  } catch (const std::exception& e) {
    r.reject(e.what());
  }
}

}  // namespace shell
