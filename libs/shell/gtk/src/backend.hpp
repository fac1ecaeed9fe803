// The GTK backend's own pieces, shared by its files: the backend object that
// the bridge calls, the window, and one entry point per concern.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/bridge.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/web_engine.hpp"

namespace shell::gtk {

bool on_main_thread();
// Runs fn from a toolkit callback: an exception must not unwind through GTK's
// C frames, where it would end the program, so it is reported and dropped.
void run_guarded(const char* where, const std::function<void()>& fn) noexcept;
// Queues fn for the event-loop thread.
void post_to_main(std::function<void()> fn);

class Backend;

class GtkWindowImpl : public Window, public std::enable_shared_from_this<GtkWindowImpl> {
 public:
  explicit GtkWindowImpl(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }

  void show() override;
  void set_focus() override;
  void close() override;
  void on_window_event(std::function<void(WindowEvent&)> handler) override;

  // Event-loop thread only: runs the window-event handler; true when it vetoed the close.
  bool close_requested();

  GtkWidget* widget = nullptr;
  WebKitWebView* view = nullptr;

 private:
  void with_window(void (*fn)(GtkWidget*));
  std::string label_;
  std::mutex mu_;
  std::function<void(WindowEvent&)> handler_;
};

class Backend final : public BridgeBackend {
 public:
  Backend(App app, RunConfig config);

  void post(std::function<void()> fn) override { post_to_main(std::move(fn)); }
  bool on_event_loop_thread() const override { return on_main_thread(); }
  std::optional<std::string> page_uri() const override;
  bool run_page_script(const std::string& script, std::function<void()> done) override;
  void close_main_window() override;
  void open_url(const std::string& url) override;
  void save_dialog(const Json& options, std::function<void(std::optional<std::string>)> done) override;
  void confirm(const std::string& message, std::function<void(bool)> done) override;
  void message(const std::string& message, std::function<void()> done) override;
  void write_clipboard(const std::string& text) override;

  App app;
  const RunConfig config;
  Bridge bridge;
  WebKitWebContext* context = nullptr;
  std::shared_ptr<GtkWindowImpl> main_window;
  // Event-loop thread only: the main view's process losses within the last minute.
  PageLosses page_losses;
  // Event-loop thread only: open boxes whose answer goes to the page; a lost page takes them with it.
  std::vector<GtkWidget*> page_boxes;
};

// scheme.cpp: serves the private origin from the asset table.
void register_private_scheme(Backend& b);

// gtk_shell.cpp: page messages on the bridge's handler go to the bridge.
void connect_bridge(Backend& b, WebKitUserContentManager* ucm);

// window.cpp: the main window with its view, loaded with the first page.
void create_main_window(Backend& b);

// dialogs.cpp
void open_with_default_handler(const std::string& url);
void show_save_dialog(Backend& b, const Json& options, std::function<void(std::optional<std::string>)> done);
// for_page: the answer goes to the page, and the box closes (as cancelled) when the page is lost.
void show_message_box(Backend& b, const std::string& text, bool question, std::function<void(bool)> done,
                      bool for_page = true);
// Cancels every box of the page, whose process has ended.
void close_page_boxes(Backend& b);
// The page's alert, confirm and prompt boxes as native boxes titled with the window's title.
void answer_script_dialogs(Backend& b, WebKitWebView* view);

// automation.cpp (test builds only): WebDriver sessions and the round-trip benchmark's hooks.
void enable_automation(Backend& b);
void add_benchmark_echo(const Backend& b, WebKitUserContentManager* ucm);
void note_benchmark_arrival();

}  // namespace shell::gtk
