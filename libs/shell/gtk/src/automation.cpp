// Test builds only: WebDriver sessions drive the main view, and the round-trip
// benchmark gets arrival times of bridge messages and a bare echo handler on
// the same view to compare against.
#ifdef SHELL_AUTOMATION
#include <chrono>
#include <cstring>
#include <fstream>
#include <vector>

#include "backend.hpp"

namespace shell::gtk {
namespace {

struct BenchLog {
  std::filesystem::path out;
  std::mutex mu;
  std::vector<std::pair<const char*, std::int64_t>> arrivals;
  void note(const char* handler) {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    std::lock_guard lock(mu);
    arrivals.emplace_back(handler, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  }
};

// Set once, before the view exists, when the run asks for benchmark hooks.
BenchLog* bench_log = nullptr;

gboolean on_echo_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  char* raw = jsc_value_to_string(message);
  bool flush = raw && std::strcmp(raw, "flush") == 0;
  g_free(raw);
  if (flush) {
    std::lock_guard lock(bench_log->mu);
    std::ofstream out(bench_log->out);
    for (auto& [h, t] : bench_log->arrivals) out << h << " " << t << "\n";
    bench_log->arrivals.clear();
  } else {
    bench_log->note("echo");
  }
  webkit_script_message_reply_return_value(reply, message);
  return TRUE;
}

WebKitWebView* automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto* b = static_cast<Backend*>(data);
  return b->main_window ? b->main_window->view : nullptr;
}

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  const ProgramInfo& program = static_cast<Backend*>(data)->config.program;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, program.name.c_str());
  webkit_application_info_set_version(info, program.major, program.minor, program.micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_create_view), data);
}

}  // namespace

void enable_automation(Backend& b) {
  webkit_web_context_set_automation_allowed(b.context, TRUE);
  g_signal_connect(b.context, "automation-started", G_CALLBACK(automation_started), &b);
}

void add_benchmark_echo(const Backend& b, WebKitUserContentManager* ucm) {
  if (b.config.benchmark_log.empty()) return;
  if (!bench_log) bench_log = new BenchLog{b.config.benchmark_log};  // lives for the process
  g_signal_connect(ucm, "script-message-with-reply-received::echo", G_CALLBACK(on_echo_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "echo", nullptr);
}

void note_benchmark_arrival() {
  if (bench_log) bench_log->note("shell");
}

}  // namespace shell::gtk
#endif
