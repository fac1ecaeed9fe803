// The bridge's rules, apart from any toolkit: reading a page message, the origin
// check, the grants, routing, the reply envelope, event delivery, the navigation
// rule and the wait for deliveries at close. A backend does the toolkit's part
// behind BridgeBackend and forwards its signals here.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.hpp"
#include "shell/invoke.hpp"
#include "shell/plugins.hpp"

namespace shell {

// What the toolkit does for the bridge. Each method names the threads that may call it.
class BridgeBackend {
 public:
  virtual ~BridgeBackend() = default;
  // Any thread: queues fn for the event-loop thread, never runs it inline.
  virtual void post(std::function<void()> fn) = 0;
  // Any thread.
  virtual bool on_event_loop_thread() const = 0;
  // Event-loop thread only: the address the main view shows; none without a view.
  virtual std::optional<std::string> page_uri() const = 0;
  // Event-loop thread only: runs the script in the main view's top frame; done
  // runs on the event-loop thread once it has run. False (and no done) without a view.
  virtual bool run_page_script(const std::string& script, std::function<void()> done) = 0;
  // Event-loop thread only: an ordinary close request of the main window.
  virtual void close_main_window() = 0;
  // Any thread: the desktop's default handler for a web address.
  virtual void open_url(const std::string& url) = 0;
  // Any thread: the dialogs run on the event-loop thread; done is called there.
  virtual void save_dialog(const Json& options, std::function<void(std::optional<std::string>)> done) = 0;
  virtual void confirm(const std::string& message, std::function<void(bool)> done) = 0;
  virtual void message(const std::string& message, std::function<void()> done) = 0;
  // Any thread: puts the text on the desktop's clipboard (write only; the page never reads it).
  virtual void write_clipboard(const std::string& text) = 0;
};

// The answer channel of one page message; used and released on the event-loop
// thread only, whichever thread drops the last copy of its responder.
class PageReply {
 public:
  virtual ~PageReply() = default;
  // The reply envelope, as text.
  virtual void send(const std::string& envelope) = 0;
  // A message that is no invocation at all; the page's promise rejects.
  virtual void fail(const std::string& message) = 0;
};

struct BridgeConfig {
  std::string origin;      // the private origin, e.g. "app://localhost"
  std::string dev_origin;  // non-empty only for a development build
  std::string window_label;
  Acl acl{{}};
  // Answers false when the name is unknown.
  std::function<bool(Invocation&)> invoke_handler;
  // Commands whose arguments come as the page's text (Invocation::raw), where
  // that text reads as RawJson; their long strings are never decoded.
  std::function<bool(std::string_view name)> reads_raw_args;
  std::function<void(const std::string& event)> on_page_listen;
};

// "{"ok":true,"value":<text>}" or "{"ok":false,"error":"<sentence>"}".
std::string reply_envelope(bool ok, const std::string& text);

// The origin itself or a path below it; an empty origin matches nothing.
bool is_origin(std::string_view uri, std::string_view origin);

class Bridge {
 public:
  Bridge(BridgeBackend& backend, BridgeConfig config);

  const BridgeConfig& config() const { return config_; }
  // Any thread.
  bool local_uri(const std::string& uri) const;

  // Event-loop thread only: one message posted by the page.
  void on_message(std::string_view text, std::shared_ptr<PageReply> reply);
  // Any thread: hands an emitted event to the page's listeners.
  void deliver_event(const std::string& event, const Json& payload);
  // Event-loop thread only: whether the view may go to uri; web links that may
  // not go to the default browser instead.
  bool allow_navigation(const std::string& uri, bool new_window);
  // Event-loop thread only, for a close request that nothing vetoed: true when
  // the close must wait for deliveries still running in the page (the backend
  // ends the wait after a second at most).
  bool hold_close_for_deliveries();

  // Event-loop thread only: the view has begun showing a new document (a load,
  // or the reload after its process ended); the old page's listeners are gone.
  void page_replaced();

 private:
  void delivered();

  BridgeBackend& backend_;
  const BridgeConfig config_;
  PageListeners page_listeners_;
  PluginHost host_;
  // Event-loop thread only.
  int deliveries_in_flight_ = 0;
  bool close_waiting_ = false;
};

}  // namespace shell
