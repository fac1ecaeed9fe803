// One page message through the bridge's rules: reading, the origin check, the
// grants, routing and the reply envelope.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>

#include "shell/bridge.hpp"

namespace {

// Stands in for the window's event loop on a single thread: posted work and the completion of page
// scripts wait in a queue until drain runs them, while dialogs answer at once inside the call,
// with no path for a save and with false for a confirm.
class Backend final : public shell::BridgeBackend {
 public:
  void post(std::function<void()> fn) override { queue.push_back(std::move(fn)); }
  bool on_event_loop_thread() const override { return true; }
  std::optional<std::string> page_uri() const override { return "app://localhost/index.html"; }
  bool run_page_script(const std::string&, std::function<void()> done) override {
    queue.push_back(std::move(done));
    return true;
  }
  void close_main_window() override {}
  void open_url(const std::string&) override {}
  void save_dialog(const shell::Json&, std::function<void(std::optional<std::string>)> done) override { done({}); }
  void confirm(const std::string&, std::function<void(bool)> done) override { done(false); }
  void message(const std::string&, std::function<void()> done) override { done(); }
  void write_clipboard(const std::string&) override {}
  // Each function is moved out and popped before it runs, because running it may push more work
  // onto the same queue. The loop also runs that later work, and ends when the queue is empty.
  void drain() {
    while (!queue.empty()) {
      auto fn = std::move(queue.front());
      queue.pop_front();
      fn();
    }
  }
  std::deque<std::function<void()>> queue;
};

class Reply final : public shell::PageReply {
 public:
  void send(const std::string& envelope) override { sent += envelope.size(); }
  void fail(const std::string& message) override { sent += message.size(); }
  std::size_t sent = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Backend and bridge live across inputs, and the backend is declared first because the bridge is
  // built on it.
  static Backend backend;
  static shell::Bridge bridge(backend, [] {
    shell::BridgeConfig c;
    c.origin = "app://localhost";
    c.window_label = "main";
    c.acl = shell::Acl({{"plugin:event|listen", {{"main", true}}},
                        {"plugin:event|emit", {{"main", true}}},
                        {"plugin:dialog|confirm", {{"main", true}}},
                        {"plugin:clipboard|write_text", {{"main", true}}}});
    // An application command that answers with its arguments, as the page sent them.
    c.invoke_handler = [](shell::Invocation& inv) {
      // Names other than echo return false and leave the responder untouched.
      if (inv.name != "echo") return false;
      inv.responder.resolve(inv.args);
      return true;
    };
    return c;
  }());
  bridge.on_message(std::string_view(reinterpret_cast<const char*>(data), size), std::make_shared<Reply>());
  // Draining here keeps work queued by one message from running during the next one.
  backend.drain();
  return 0;
}
