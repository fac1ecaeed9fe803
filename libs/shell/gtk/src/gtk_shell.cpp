/*
 * Runs the GTK event loop and joins the page to the bridge. A script message from the page arrives
 * as a WebKit signal, becomes text and goes to the bridge with a held reply, through which the
 * answer can return later. The other way, the bridge asks the Backend to run scripts, open boxes
 * or close the window, and work that must happen on the loop's thread is queued there as a boxed
 * function. Callbacks carry the Backend's bare address, so it has to outlive them.
 */
#include "shell/gtk/gtk_shell.hpp"

#include <iostream>
#include <stdexcept>

#include "backend.hpp"

namespace shell::gtk {

// Ownership is taken while a loop runs on the context, so before gtk_main even the starting thread
// may get false.
bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

void run_guarded(const char* where, const std::function<void()>& fn) noexcept {
  try {
    fn();
  } catch (const std::exception& e) {
    std::cerr << "[shell] " << where << ": " << e.what() << "\n";
  } catch (...) {
    std::cerr << "[shell] " << where << ": unknown error\n";
  }
}

// Callable from any thread. The task runs on a later turn of the loop, even when the caller is
// already on its thread, so nothing may count on it being done on return. The source's destroy
// notify frees the box.
void post_to_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        run_guarded("posted task", *static_cast<std::function<void()>*>(data));
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

namespace {

BridgeConfig bridge_config(const RunConfig& c) {
  return BridgeConfig{kOrigin,          c.dev_origin,     c.window.label,  c.acl,
                      c.invoke_handler, c.reads_raw_args, c.on_page_listen};
}

// WebKit's reply to one script message, held until the answer is sent.
class ScriptReply final : public PageReply {
 public:
  // The signal only lends both objects, and the answer may come after the handler has returned, so
  // each is referenced here and released in the destructor. The context is kept because send()
  // needs it to build the string value.
  ScriptReply(WebKitScriptMessageReply* reply, JSCContext* ctx) : reply_(reply), ctx_(ctx) {
    webkit_script_message_reply_ref(reply_);
    g_object_ref(ctx_);
  }
  ~ScriptReply() override {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(ctx_);
  }
  void send(const std::string& envelope) override {
    JSCValue* value = jsc_value_new_string(ctx_, envelope.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }
  void fail(const std::string& message) override {
    webkit_script_message_reply_return_error_message(reply_, message.c_str());
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* ctx_;
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* b = static_cast<Backend*>(data);
#ifdef SHELL_AUTOMATION
  // Noted before the conversion to text, so that its cost stays out of the arrival time.
  note_benchmark_arrival();
#endif
  char* raw = jsc_value_to_string(message);
  std::string text = raw ? raw : "";
  g_free(raw);
  run_guarded("page message", [&] {
    b->bridge.on_message(text, std::make_shared<ScriptReply>(reply, jsc_value_get_context(message)));
  });
  // TRUE tells WebKit that the reply is taken care of, even if it is sent later.
  return TRUE;
}

}  // namespace

void connect_bridge(Backend& b, WebKitUserContentManager* ucm) {
  // Connected before the name is registered, so that no message can arrive unheard. The signal's
  // detail after "::" must equal the registered name.
  g_signal_connect(ucm, "script-message-with-reply-received::shell", G_CALLBACK(on_script_message), &b);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "shell", nullptr);
}

// Members are built in declaration order: config is filled before bridge_config reads it, and c
// has been moved from by then.
Backend::Backend(App a, RunConfig c) : app(std::move(a)), config(std::move(c)), bridge(*this, bridge_config(config)) {}

std::optional<std::string> Backend::page_uri() const {
  WebKitWebView* view = main_window ? main_window->view : nullptr;
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  if (!uri) return std::nullopt;
  return std::string(uri);
}

// False means that there is no view and done will not be called. On true, done runs once the
// script has ended, also when it threw: the error is dropped and only the result value is
// released.
bool Backend::run_page_script(const std::string& script, std::function<void()> done) {
  if (!main_window || !main_window->view) return false;
  auto* boxed = new std::function<void()>(std::move(done));
  webkit_web_view_evaluate_javascript(
      main_window->view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
        if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
          g_object_unref(v);
        (*done)();
      },
      boxed);
  return true;
}

void Backend::close_main_window() {
  if (main_window) main_window->close();
}

void Backend::open_url(const std::string& url) { open_with_default_handler(url); }

void Backend::save_dialog(const Json& options, std::function<void(std::optional<std::string>)> done) {
  show_save_dialog(*this, options, std::move(done));
}

void Backend::confirm(const std::string& m, std::function<void(bool)> done) {
  show_message_box(*this, m, true, std::move(done));
}

void Backend::message(const std::string& m, std::function<void()> done) {
  show_message_box(*this, m, false, [done = std::move(done)](bool) { done(); });
}

void Backend::write_clipboard(const std::string& text) {
  // Text is captured by copy, since the caller's string may be gone when the task runs.
  post_to_main([text] { gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), -1); });
}

void run(App& app, RunConfig config) {
  // Without a decision begun earlier, settings and devices decide here, while
  // the environment may still change (before GTK starts threads of its own).
  if (!config.software_gl) config.software_gl = std::make_shared<SoftwareGl>(Environment::process(), "");
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("failed to initialize GTK (no display?)");

  auto* b = new Backend(app, std::move(config));  // lives for the process
  app.set_hooks(AppHooks{post_to_main, [b](const std::string& e, const Json& p) { b->bridge.deliver_event(e, p); }});

  std::string data_dir = b->config.webview_data_dir.string();
  std::string cache_dir = b->config.webview_cache_dir.string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                   "base-cache-directory", cache_dir.c_str(), nullptr);
  // The data manager can be given only at construction, so its folders are settled first.
  b->context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
  g_object_unref(data);
  register_private_scheme(*b);
#ifdef SHELL_AUTOMATION
  if (b->config.automation) enable_automation(*b);
#endif

  create_main_window(*b);
  // The window is created by now but the loop is not running: tasks posted from setup wait for
  // gtk_main.
  if (b->config.setup) b->config.setup(app);
  gtk_main();
}

}  // namespace shell::gtk
