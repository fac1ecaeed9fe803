// The session-configuration store and export writer commands.
#pragma once

#include <string>

#include "shell/app.hpp"

namespace pw {

// The stored configuration, or null when none is stored.
shell::Json load_session_config(shell::App& app);
// Stores the configuration, less its top-level gate keys, and writes the file at once.
void save_session_config(shell::App& app, const shell::Json& config);
void write_export_file(const std::string& path, const std::string& content);
void write_export_binary(const std::string& path, const std::string& base64_content);

}  // namespace pw
