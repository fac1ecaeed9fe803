/*
 * Assembles the AppManifest from constants, build settings and the embedded assets and icon.
 * build_context passes the version and the development URL through the two checks, so a malformed
 * value throws before any manifest is returned.
 */
#include "manifest/manifest.hpp"

#include <charconv>
#include <regex>
#include <stdexcept>

#include "build_settings.hpp"
#include "identity.hpp"

namespace pw {

// Takes exactly three numbers without leading zeros: "0.1.0" gives {0, 1, 0}, while "1.2",
// "01.2.3" and "1.2.3-beta" throw.
SemVer parse_semver(std::string_view text) {
  static const std::regex re(R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)$)");
  std::string s(text);
  std::smatch m;
  if (!std::regex_match(s, m, re)) throw std::runtime_error("invalid version: " + s);
  auto num = [](const std::string& part) { return std::stoull(part); };
  return SemVer{num(m[1]), num(m[2]), num(m[3])};
}

void check_url(std::string_view text) {
  static const std::regex re(R"(^[A-Za-z][A-Za-z0-9+.-]*://[^\s/?#]+([/?#]\S*)?$)");
  if (!std::regex_match(std::string(text), re)) throw std::runtime_error("invalid URL: " + std::string(text));
}

AppManifest build_context(shell::AssetTable assets) {
  AppManifest m;
  m.identifier = kAppIdentifier;
  m.product_name = "Parleywick";
  m.windows.push_back(WindowConfig{"main", "index.html", "Parleywick", 1100.0, 780.0});
  // Checked in every build, even where dev_build stays false.
  check_url(settings::kDevServerUrl);
  m.dev_url = settings::kDevServerUrl;
#ifdef PARLEYWICK_DEV_BUILD
  m.dev_build = true;
#endif
  m.frontend_dist = "../dist";
  m.plugins = {{"deep-link", {{"desktop", {{"schemes", {"parleywick"}}}}}}};
  m.assets = assets;
  // The string_view members point at literals, which live as long as the program; a temporary
  // string here would leave them dangling.
  m.package = PackageInfo{m.product_name, parse_semver("0.1.0"), "Parleywick",
                          "Parleywick \u2014 multi-agent AI orchestration", "parleywick"};
  // Only what the page uses is granted, to window "main" and the private origin.
  for (const char* cmd : {"plugin:event|listen", "plugin:event|unlisten", "plugin:shell|open", "plugin:dialog|save",
                          "plugin:dialog|confirm", "plugin:dialog|message", "plugin:clipboard|write_text"})
    m.grants[cmd].push_back(shell::Grant{"main", true});
  m.window_icon = embedded_icon();
  return m;
}

AppManifest manifest_thread_main(shell::AssetTable assets) { return build_context(std::move(assets)); }

}  // namespace pw
