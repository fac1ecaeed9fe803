#include "shell/gtk/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>
#include <iostream>
#include <memory>
#include <stdexcept>

namespace shell::gtk {
namespace {

const char kBridgeScript[] =
#include "bridge.js.inc"
    ;

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

void post(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

bool is_origin(const std::string& uri, const std::string& origin) {
  return !origin.empty() && (uri == origin || starts_with(uri, origin + "/"));
}

class GtkWindowImpl;

struct Backend {
  App app;
  RunConfig config;
  PageListeners page_listeners;
  PluginHost host;
  WebKitWebContext* context = nullptr;
  std::shared_ptr<GtkWindowImpl> main_window;
  // Event deliveries still running in the page; a close waits for them so that
  // what was emitted before it reaches the page (event-loop thread only).
  int deliveries_in_flight = 0;
  bool close_waiting = false;

  bool local_uri(const std::string& uri) const {
    return is_origin(uri, kOrigin) || is_origin(uri, config.dev_origin);
  }
};

class GtkWindowImpl : public Window, public std::enable_shared_from_this<GtkWindowImpl> {
 public:
  GtkWindowImpl(Backend& b, std::string label) : backend_(b), label_(std::move(label)) {}
  const std::string& label() const override { return label_; }

  void show() override {
    with_window([](GtkWidget* w) { gtk_widget_show_all(w); });
  }
  void set_focus() override {
    with_window([](GtkWidget* w) { gtk_window_present(GTK_WINDOW(w)); });
  }
  void close() override {
    with_window([](GtkWidget* w) { gtk_window_close(GTK_WINDOW(w)); });
  }
  void on_window_event(std::function<void(WindowEvent&)> handler) override {
    std::lock_guard lock(mu_);
    handler_ = std::move(handler);
  }

  // Event-loop thread only.
  bool close_requested() {
    std::function<void(WindowEvent&)> h;
    {
      std::lock_guard lock(mu_);
      h = handler_;
    }
    WindowEvent ev;
    ev.kind = WindowEvent::Kind::CloseRequested;
    if (h) h(ev);
    return ev.close_prevented;
  }

  GtkWidget* widget = nullptr;
  WebKitWebView* view = nullptr;

 private:
  void with_window(void (*fn)(GtkWidget*)) {
    auto self = shared_from_this();
    auto run = [self, fn] {
      if (self->widget) fn(self->widget);
    };
    if (on_main_thread())
      run();
    else
      post(run);
  }
  Backend& backend_;
  std::string label_;
  std::mutex mu_;
  std::function<void(WindowEvent&)> handler_;
};

// ---- the private origin ----

void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* b = static_cast<Backend*>(data);
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  AssetResponse res = resolve_asset_request(b->config.assets, uri, kOrigin);
  auto* owned = new std::string(std::move(res.body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, res.status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, res.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", res.content_type.c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kOrigin);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// ---- the bridge ----

void reply_to(WebKitScriptMessageReply* reply, JSCContext* ctx, bool ok, const std::string& text) {
  std::string envelope = ok ? "{\"ok\":true,\"value\":" + text + "}"
                            : Json{{"ok", false}, {"error", text}}.dump(-1, ' ', false, Json::error_handler_t::replace);
  JSCValue* value = jsc_value_new_string(ctx, envelope.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

#ifdef PARLEYWICK_AUTOMATION
// Benchmark support (test builds only): arrival times of bridge messages, and a
// bare echo handler on the same view to compare against.
struct BenchLog {
  std::mutex mu;
  std::vector<std::pair<const char*, std::int64_t>> arrivals;
  void note(const char* handler) {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    std::lock_guard lock(mu);
    arrivals.emplace_back(handler, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  }
};
BenchLog* bench_log() {
  static BenchLog* log = std::getenv("PARLEYWICK_BENCH_OUT") ? new BenchLog : nullptr;
  return log;
}

gboolean on_echo_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  BenchLog* log = bench_log();
  char* raw = jsc_value_to_string(message);
  bool flush = raw && std::strcmp(raw, "flush") == 0;
  g_free(raw);
  if (flush) {
    std::lock_guard lock(log->mu);
    std::ofstream out(std::getenv("PARLEYWICK_BENCH_OUT"));
    for (auto& [h, t] : log->arrivals) out << h << " " << t << "\n";
    log->arrivals.clear();
  } else {
    log->note("echo");
  }
  webkit_script_message_reply_return_value(reply, message);
  return TRUE;
}
#endif

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* b = static_cast<Backend*>(data);
#ifdef PARLEYWICK_AUTOMATION
  if (BenchLog* log = bench_log()) log->note("shell");
#endif
  WebKitWebView* view = b->main_window ? b->main_window->view : nullptr;
  const char* current = view ? webkit_web_view_get_uri(view) : nullptr;
  bool local = current && b->local_uri(current);

  JSCContext* ctx = jsc_value_get_context(message);
  Invocation inv;
  inv.window_label = b->main_window ? b->main_window->label() : "";
  inv.from_local_origin = local;
  {
    char* raw = jsc_value_to_string(message);
    Json parsed = Json::parse(raw ? raw : "", nullptr, false);
    g_free(raw);
    if (!parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string()) {
      webkit_script_message_reply_return_error_message(reply, "malformed invocation");
      return TRUE;
    }
    inv.name = parsed["cmd"].get<std::string>();
    inv.args = parsed.contains("args") ? parsed["args"] : Json::object();
  }

  webkit_script_message_reply_ref(reply);
  g_object_ref(ctx);
  struct Pending {
    WebKitScriptMessageReply* reply;
    JSCContext* ctx;
    ~Pending() {
      webkit_script_message_reply_unref(reply);
      g_object_unref(ctx);
    }
  };
  std::shared_ptr<Pending> pending(new Pending{reply, ctx});
  inv.responder = Responder([pending](bool ok, const std::string& text) {
    auto send = [pending, ok, text] { reply_to(pending->reply, pending->ctx, ok, text); };
    if (on_main_thread())
      send();
    else
      post(send);
  });

  if (starts_with(inv.name, "plugin:")) {
    handle_plugin(inv, b->config.acl, b->page_listeners, b->host);
  } else if (!local) {
    // Only the private origin may reach the application's commands.
    inv.responder.reject("Command " + inv.name + " not allowed by ACL");
  } else if (!b->config.invoke_handler || !b->config.invoke_handler(inv)) {
    inv.responder.reject("Command " + inv.name + " not found");
  }
  return TRUE;
}

void deliver_to_page(Backend* b, const std::string& event, const Json& payload) {
  auto handlers = b->page_listeners.handlers_for(event);
  if (handlers.empty()) return;
  std::string script;
  for (auto id : handlers) {
    Json msg = {{"event", event}, {"id", id}, {"payload", payload}};
    script += "window.__shell.deliver(" + std::to_string(id) + "," +
              msg.dump(-1, ' ', false, Json::error_handler_t::replace) + ");";
  }
  post([b, script] {
    if (!b->main_window || !b->main_window->view) return;
    ++b->deliveries_in_flight;
    webkit_web_view_evaluate_javascript(
        b->main_window->view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          auto* b = static_cast<Backend*>(data);
          if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
            g_object_unref(v);
          if (--b->deliveries_in_flight == 0 && b->close_waiting && b->main_window) {
            b->close_waiting = false;
            b->main_window->close();
          }
        },
        b);
  });
}

// ---- navigation ----

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* b = static_cast<Backend*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  std::string uri = webkit_uri_request_get_uri(req);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (b->local_uri(uri) || uri == "about:blank")) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Leaving the private origin is refused; web links go to the default browser.
  if ((starts_with(uri, "http://") || starts_with(uri, "https://")) && !b->local_uri(uri) && b->host.open_url)
    b->host.open_url(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// ---- dialogs ----

void open_url(const std::string& url) {
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
    std::cerr << "[shell] open failed: " << (err ? err->message : "unknown") << "\n";
    g_clear_error(&err);
  }
}

GtkWindow* parent_of(Backend* b) {
  return b->main_window && b->main_window->widget ? GTK_WINDOW(b->main_window->widget) : nullptr;
}

template <class Fn>
void on_response(GtkWidget* dialog, Fn fn) {
  auto* boxed = new Fn(std::move(fn));
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) { (*static_cast<Fn*>(data))(d, response); }), boxed,
      [](gpointer data, GClosure*) { delete static_cast<Fn*>(data); }, GConnectFlags(0));
}

void save_dialog(Backend* b, const Json& options, std::function<void(std::optional<std::string>)> done) {
  post([b, options, done] {
    GtkWidget* dialog = gtk_file_chooser_dialog_new("Save", parent_of(b), GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
                                                    GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (options.is_object() && options.contains("defaultPath") && options["defaultPath"].is_string()) {
      std::filesystem::path p = options["defaultPath"].get<std::string>();
      if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
      gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    }
    if (options.is_object() && options.contains("filters") && options["filters"].is_array() &&
        !options["filters"].empty() && options["filters"][0].is_object()) {
      const Json& f = options["filters"][0];
      GtkFileFilter* filter = gtk_file_filter_new();
      if (f.contains("name") && f["name"].is_string()) gtk_file_filter_set_name(filter, f["name"].get<std::string>().c_str());
      if (f.contains("extensions") && f["extensions"].is_array())
        for (const auto& ext : f["extensions"])
          if (ext.is_string()) gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
      gtk_file_chooser_add_filter(chooser, filter);
    }
    on_response(dialog, [done](GtkDialog* d, gint response) {
      std::optional<std::string> path;
      if (response == GTK_RESPONSE_ACCEPT) {
        char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
        if (name) path = name;
        g_free(name);
      }
      gtk_widget_destroy(GTK_WIDGET(d));
      done(path);
    });
    gtk_widget_show(dialog);
  });
}

void message_box(Backend* b, const std::string& text, bool question, std::function<void(bool)> done) {
  post([b, text, question, done] {
    GtkWidget* dialog = gtk_message_dialog_new(parent_of(b), GTK_DIALOG_MODAL,
                                               question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                               question ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), b->config.window.title.c_str());
    on_response(dialog, [done](GtkDialog* d, gint response) {
      gtk_widget_destroy(GTK_WIDGET(d));
      done(response == GTK_RESPONSE_OK);
    });
    gtk_widget_show(dialog);
  });
}

// ---- the window ----

void set_icon(GtkWindow* window, const WindowSpec& spec) {
  if (!spec.icon_png || !spec.icon_png_size) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return;
  if (gdk_pixbuf_loader_write(loader, spec.icon_png, spec.icon_png_size, nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window, pixbuf);
  }
  g_object_unref(loader);
}

#ifdef PARLEYWICK_AUTOMATION
WebKitWebView* automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto* b = static_cast<Backend*>(data);
  return b->main_window ? b->main_window->view : nullptr;
}

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "parleywick");
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_create_view), data);
}
#endif

void create_main_window(Backend* b) {
  const WindowSpec& spec = b->config.window;
  auto win = std::make_shared<GtkWindowImpl>(*b, spec.label);
  b->main_window = win;

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  g_signal_connect(ucm, "script-message-with-reply-received::shell", G_CALLBACK(on_script_message), b);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "shell", nullptr);
#ifdef PARLEYWICK_AUTOMATION
  if (bench_log()) {
    g_signal_connect(ucm, "script-message-with-reply-received::echo", G_CALLBACK(on_echo_message), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "echo", nullptr);
  }
#endif

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", b->context, "user-content-manager",
                                            ucm, "is-controlled-by-automation", b->config.automation ? TRUE : FALSE,
                                            nullptr));
  g_object_unref(ucm);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), b);
  // The end of an automation session arrives as the view's close.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     auto* b = static_cast<Backend*>(data);
                     if (b->main_window) b->main_window->close();
                   }),
                   b);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
  gtk_window_set_resizable(GTK_WINDOW(window), spec.resizable);
  set_icon(GTK_WINDOW(window), spec);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  win->widget = window;
  win->view = view;

  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer data) -> gboolean {
                     auto* b = static_cast<Backend*>(data);
                     if (b->main_window && b->main_window->close_requested()) return TRUE;
                     if (b->deliveries_in_flight > 0 && !b->close_waiting) {
                       // Let the page hear what was emitted first, for at most a second.
                       b->close_waiting = true;
                       g_object_ref(w);
                       g_timeout_add_once(1000, [](gpointer data) {
                         auto* w = static_cast<GtkWidget*>(data);
                         gtk_widget_destroy(w);
                         g_object_unref(w);
                       }, w);
                       return TRUE;
                     }
                     return FALSE;
                   }),
                   b);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* b = static_cast<Backend*>(data);
                     if (b->main_window) {
                       b->main_window->widget = nullptr;
                       b->main_window->view = nullptr;
                       b->app.remove_window(b->main_window->label());
                     }
                     gtk_main_quit();
                   }),
                   b);

  b->app.add_window(win);
  std::string url = spec.url;
  if (url.find("://") == std::string::npos) url = std::string(kOrigin) + "/" + url;
  webkit_web_view_load_uri(view, url.c_str());
  gtk_widget_show_all(window);
}

}  // namespace

void run(App& app, RunConfig config) {
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("failed to initialize GTK (no display?)");

  auto* b = new Backend{app, std::move(config), {}, {}, nullptr, nullptr};  // lives for the process
  b->host.open_url = open_url;
  b->host.save_dialog = [b](const Json& o, std::function<void(std::optional<std::string>)> done) {
    save_dialog(b, o, std::move(done));
  };
  b->host.confirm = [b](const std::string& m, std::function<void(bool)> done) { message_box(b, m, true, std::move(done)); };
  b->host.message = [b](const std::string& m, std::function<void()> done) {
    message_box(b, m, false, [done](bool) { done(); });
  };
  b->host.on_page_listen = b->config.on_page_listen;

  app.set_hooks(AppHooks{post, [b](const std::string& e, const Json& p) { deliver_to_page(b, e, p); }});

  std::string data_dir = b->config.webview_data_dir.string();
  std::string cache_dir = b->config.webview_cache_dir.string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                   "base-cache-directory", cache_dir.c_str(), nullptr);
  b->context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
  g_object_unref(data);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(b->context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  webkit_web_context_register_uri_scheme(b->context, kScheme, serve_scheme, b, nullptr);
#ifdef PARLEYWICK_AUTOMATION
  if (b->config.automation) {
    webkit_web_context_set_automation_allowed(b->context, TRUE);
    g_signal_connect(b->context, "automation-started", G_CALLBACK(automation_started), b);
  }
#endif

  create_main_window(b);
  if (b->config.setup) b->config.setup(app);
  gtk_main();
}

}  // namespace shell::gtk
