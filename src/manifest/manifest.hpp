// The application's built-in description: identity, window, build locations,
// deep-link scheme, grants and the embedded UI.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/assets.hpp"
#include "shell/plugins.hpp"

namespace pw {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

struct WindowConfig {
  std::string label;
  std::string url;  // a page of the private origin
  std::string title;
  double width = 0, height = 0;
  bool resizable = true;
  bool visible = true;
  bool focus = true;
};

struct Icon {
  const std::uint8_t* png = nullptr;  // 256 x 256 PNG, borrowed from the program image
  std::size_t png_size = 0;
};

struct AppManifest {
  std::string identifier;
  std::string product_name;
  PackageInfo package;
  std::vector<WindowConfig> windows;
  std::string frontend_dist;
  std::string dev_url;  // used only by a development build
  bool dev_build = false;
  Icon window_icon;
  nlohmann::json plugins;  // service configuration
  std::map<std::string, std::vector<shell::Grant>> grants;
  shell::AssetTable assets;
};

// Throws std::runtime_error when the build-time configuration is invalid.
SemVer parse_semver(std::string_view text);
void check_url(std::string_view text);

AppManifest build_context(shell::AssetTable assets);
AppManifest manifest_thread_main(shell::AssetTable assets);

// Generated at build time from the UI's build output and the icon.
shell::AssetTable embedded_assets();
Icon embedded_icon();

}  // namespace pw
