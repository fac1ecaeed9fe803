// Test builds only: WebDriver sessions drive the main view, and the round-trip
// benchmark gets arrival times of bridge messages and a bare echo handler on
// the same view to compare against.
#ifdef PARLEYWICK_AUTOMATION
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "backend.hpp"

namespace shell::gtk {
namespace {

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

}  // namespace

void enable_automation(Backend& b) {
  webkit_web_context_set_automation_allowed(b.context, TRUE);
  g_signal_connect(b.context, "automation-started", G_CALLBACK(automation_started), &b);
}

void add_benchmark_echo(WebKitUserContentManager* ucm) {
  if (!bench_log()) return;
  g_signal_connect(ucm, "script-message-with-reply-received::echo", G_CALLBACK(on_echo_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "echo", nullptr);
}

void note_benchmark_arrival() {
  if (BenchLog* log = bench_log()) log->note("shell");
}

}  // namespace shell::gtk
#endif
