// The shell's own "plugin:" commands, served under the window's grants.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "shell/invoke.hpp"

namespace shell {

struct Grant {
  std::string window_label;  // exact label
  bool local_origin_only = true;
};

class Acl {
 public:
  explicit Acl(std::map<std::string, std::vector<Grant>> grants) : grants_(std::move(grants)) {}
  bool allows(const std::string& command, const std::string& window_label, bool from_local_origin) const;
  static std::string refusal(const std::string& command) { return "Command " + command + " not allowed by ACL"; }

 private:
  std::map<std::string, std::vector<Grant>> grants_;
};

// The page's event listeners: event name -> listener ids (the page's callback ids).
class PageListeners {
 public:
  std::uint64_t add(const std::string& event, std::uint64_t handler);
  void remove(const std::string& event, std::uint64_t event_id);
  std::vector<std::uint64_t> handlers_for(const std::string& event) const;
  // A new document has none of the old one's callbacks.
  void clear();

 private:
  mutable std::mutex mu_;
  std::uint64_t next_ = 1;
  struct Entry {
    std::string event;
    std::uint64_t handler;
  };
  std::map<std::uint64_t, Entry> entries_;
};

// The desktop's side of the dialog and shell-open services; answers may come later.
struct PluginHost {
  std::function<void(const std::string& url)> open_url;
  std::function<void(const Json& options, std::function<void(std::optional<std::string>)>)> save_dialog;
  std::function<void(const std::string& message, std::function<void(bool)>)> confirm;
  std::function<void(const std::string& message, std::function<void()>)> message;
  std::function<void(const std::string& text)> write_clipboard;
  std::function<void(const std::string& event)> on_page_listen;
};

// The shell-open service's default rule.
bool shell_open_allowed(const std::string& url);

// Serves a "plugin:" invocation: checks the grant, then runs it.
void handle_plugin(Invocation& inv, const Acl& acl, PageListeners& listeners, const PluginHost& host);

}  // namespace shell
