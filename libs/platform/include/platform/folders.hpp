// The per-user base folders, by the XDG base-directory rules.
#pragma once

#include <filesystem>
#include <optional>

namespace pw::platform {

// The variable when it holds an absolute folder, else HOME + fallback; none
// when neither is known.
std::optional<std::filesystem::path> xdg_base_dir(const char* var, const char* fallback);

// $XDG_CONFIG_HOME, else ~/.config: the roaming application data.
std::optional<std::filesystem::path> config_home();
// $XDG_DATA_HOME, else ~/.local/share: the local application data.
std::optional<std::filesystem::path> data_home();

}  // namespace pw::platform
