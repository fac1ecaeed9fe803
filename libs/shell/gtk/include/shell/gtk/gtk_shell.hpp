// The GTK 3 + WebKitGTK backend: one window with a web view on the private
// origin, the bridge, the dialogs and the event loop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "shell/app.hpp"
#include "shell/assets.hpp"
#include "shell/invoke.hpp"
#include "shell/plugins.hpp"
#include "shell/web_engine.hpp"

namespace shell::gtk {

inline constexpr const char* kScheme = "app";
inline constexpr const char* kOrigin = "app://localhost";

struct WindowSpec {
  std::string label;
  std::string title;
  std::string url;  // relative to the private origin, or an absolute development address
  int width = 0, height = 0;
  bool resizable = true;
  const std::uint8_t* icon_png = nullptr;
  std::size_t icon_png_size = 0;
};

// The program as a WebDriver session reports it.
struct ProgramInfo {
  std::string name;
  std::uint64_t major = 0, minor = 0, micro = 0;
};

struct RunConfig {
  WindowSpec window;
  AssetTable assets;
  Acl acl{{}};
  std::string dev_origin;  // non-empty only for a development build
  std::filesystem::path webview_data_dir;
  std::filesystem::path webview_cache_dir;
  // Test builds only: WebDriver sessions may drive the main view.
  bool automation = false;
  ProgramInfo program;
  // Test builds only: where the round-trip benchmark's arrival times go; empty
  // installs no benchmark hooks.
  std::filesystem::path benchmark_log;
  // Answers false when the name is unknown.
  std::function<bool(Invocation&)> invoke_handler;
  std::function<bool(std::string_view name)> reads_raw_args;  // see BridgeConfig
  std::function<void(App&)> setup;
  std::function<void(const std::string& event)> on_page_listen;
  // Whether the page paints on the CPU, decided (its probe started) before the
  // program started any thread, and settled as the page's process starts;
  // without one, settings and devices decide and a render node that opens
  // counts as software.
  std::shared_ptr<SoftwareGl> software_gl;
};

// Initialises GTK, creates the window and runs the event loop until the last
// window has closed. Throws std::runtime_error when the loop cannot start.
void run(App& app, RunConfig config);

}  // namespace shell::gtk
