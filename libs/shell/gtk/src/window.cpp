// The main window: a GTK window holding the web view with the injected bridge;
// its signals go to the bridge's rules and to the window-event handler.
#include "backend.hpp"

namespace shell::gtk {
namespace {

const char kBridgeScript[] =
#include "bridge.js.inc"
    ;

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

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* b = static_cast<Backend*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  bool allowed = false;  // refused where the rules cannot tell
  run_guarded("navigation", [&] {
    allowed = b->bridge.allow_navigation(uri, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION);
  });
  if (allowed)
    webkit_policy_decision_use(decision);
  else
    webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean on_delete_event(GtkWidget* w, GdkEvent*, gpointer data) {
  auto* b = static_cast<Backend*>(data);
  bool vetoed = false;  // a handler that fails holds no window open
  run_guarded("window close", [&] { vetoed = b->main_window && b->main_window->close_requested(); });
  if (vetoed) return TRUE;
  if (!b->bridge.hold_close_for_deliveries()) return FALSE;
  // Let the page hear what was emitted first, for at most a second.
  g_object_ref(w);
  g_timeout_add_once(
      1000,
      [](gpointer data) {
        auto* w = static_cast<GtkWidget*>(data);
        gtk_widget_destroy(w);
        g_object_unref(w);
      },
      w);
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Backend*>(data)->bridge.page_replaced();
}

// The page's process has ended and cannot come back by itself; the window
// says so and the program closes through its usual road.
void stopped_working(Backend& b) {
  const std::string& name = b.config.window.title;
  show_message_box(
      b,
      "The window stopped working: its page was lost three times within a minute. " + name +
          " will close now; start it again to go on.",
      false, [&b](bool) { b.close_main_window(); }, false);
}

// A web view whose process died shows nothing and answers nothing: the page is
// loaded again, and signs itself back in from the native gate. Software GL has
// been seen to bring the compositor down, so a second loss within a minute
// turns compositing off first; a third gives up rather than loop.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* b = static_cast<Backend*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  // A box of the dead page would otherwise stay modal over the new one.
  close_page_boxes(*b);
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory" : "crashed";
  switch (b->page_losses.lost(g_get_monotonic_time())) {
    case PageLosses::Step::GiveUp:
      g_printerr("[shell] the web view's process %s again; not loading the page again\n", why);
      stopped_working(*b);
      return;
    case PageLosses::Step::ReloadWithoutCompositing:
      webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
      break;
    case PageLosses::Step::Reload: break;
  }
  g_printerr("[shell] the web view's process %s; loading the page again\n", why);
  webkit_web_view_reload(view);
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* b = static_cast<Backend*>(data);
  if (b->main_window) {
    b->main_window->widget = nullptr;
    b->main_window->view = nullptr;
    b->app.remove_window(b->main_window->label());
  }
  gtk_main_quit();
}

}  // namespace

void GtkWindowImpl::show() {
  with_window([](GtkWidget* w) { gtk_widget_show_all(w); });
}

void GtkWindowImpl::set_focus() {
  with_window([](GtkWidget* w) { gtk_window_present(GTK_WINDOW(w)); });
}

void GtkWindowImpl::close() {
  with_window([](GtkWidget* w) { gtk_window_close(GTK_WINDOW(w)); });
}

void GtkWindowImpl::on_window_event(std::function<void(WindowEvent&)> handler) {
  std::lock_guard lock(mu_);
  handler_ = std::move(handler);
}

bool GtkWindowImpl::close_requested() {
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

void GtkWindowImpl::with_window(void (*fn)(GtkWidget*)) {
  auto self = shared_from_this();
  auto run = [self, fn] {
    if (self->widget) fn(self->widget);
  };
  if (on_main_thread())
    run();
  else
    post_to_main(run);
}

void create_main_window(Backend& b) {
  const WindowSpec& spec = b.config.window;
  auto win = std::make_shared<GtkWindowImpl>(spec.label);
  b.main_window = win;

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  connect_bridge(b, ucm);
#ifdef SHELL_AUTOMATION
  add_benchmark_echo(b, ucm);
#endif

  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", b.context, "user-content-manager", ucm,
                                   "is-controlled-by-automation", b.config.automation ? TRUE : FALSE, nullptr));
  g_object_unref(ucm);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &b);
  answer_script_dialogs(b, view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &b);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &b);
  // The end of an automation session arrives as the view's close.
  g_signal_connect(view, "close",
                   G_CALLBACK(+[](WebKitWebView*, gpointer data) { static_cast<Backend*>(data)->close_main_window(); }),
                   &b);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
  gtk_window_set_resizable(GTK_WINDOW(window), spec.resizable);
  set_icon(GTK_WINDOW(window), spec);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  win->widget = window;
  win->view = view;

  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), &b);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), &b);

  b.app.add_window(win);
  std::string url = spec.url;
  if (url.find("://") == std::string::npos) url = std::string(kOrigin) + "/" + url;
  // Skia's GPU rasterization on a software GL (llvmpipe) brings the page's
  // process down. That process starts with the first load and inherits our
  // environment: the probe's answer is first needed here.
  b.config.software_gl->software();
  webkit_web_view_load_uri(view, url.c_str());
  gtk_widget_show_all(window);
}

}  // namespace shell::gtk
