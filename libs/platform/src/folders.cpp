/*
 * Finds the per-user base folders from the environment at each call, without checking that they
 * exist or creating them.
 */
#include "platform/folders.hpp"

#include <cstdlib>

namespace pw::platform {

std::optional<std::filesystem::path> xdg_base_dir(const char* var, const char* fallback) {
  // An unset, empty or relative value falls through to HOME.
  if (const char* v = std::getenv(var); v && *v == '/') return std::filesystem::path(v);
  if (const char* home = std::getenv("HOME"); home && *home == '/') return std::filesystem::path(home) / fallback;
  return std::nullopt;
}

std::optional<std::filesystem::path> config_home() { return xdg_base_dir("XDG_CONFIG_HOME", ".config"); }

std::optional<std::filesystem::path> data_home() { return xdg_base_dir("XDG_DATA_HOME", ".local/share"); }

}  // namespace pw::platform
