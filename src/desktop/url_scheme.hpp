// Makes this executable the current user's handler of parleywick:// links:
// a desktop entry plus the default in mimeapps.list, rewritten at every start.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "identity.hpp"

namespace pw {

inline const std::string kDesktopEntryName = std::string(kAppIdentifier) + ".desktop";

// Uses $XDG_DATA_HOME/applications and $XDG_CONFIG_HOME/mimeapps.list (else the
// ~/.local/share and ~/.config defaults). Failures are ignored.
void register_url_scheme(const std::filesystem::path& exe_path);

// The same with the two places given.
void register_url_scheme_at(const std::filesystem::path& exe_path, const std::filesystem::path& applications_dir,
                            const std::filesystem::path& mimeapps_list);

// The entry's text; nullopt for a path that an Exec line cannot carry safely.
std::optional<std::string> desktop_entry_text(const std::filesystem::path& exe_path);

// `mimeapps` with our entry as the default handler; every other line kept.
std::string with_default_handler(const std::string& mimeapps);

}  // namespace pw
