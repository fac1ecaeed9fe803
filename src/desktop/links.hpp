// Hands a sign-in link that reaches the program to the page as "deep-link-auth".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"

namespace pw {

inline constexpr const char* kDeepLinkAuthEvent = "deep-link-auth";

// Single-instance callback: forwards the first argument that begins with
// "parleywick://" (compared byte for byte) and brings window "main" forward.
void on_second_instance(shell::App& app, const std::vector<std::string>& argv, const std::string& cwd);

// Listener of the deep-link service's new-URL event: `urls` must be a list of
// URL strings (one invalid entry spoils the list); every one whose normalised
// text begins with "parleywick://" is forwarded, in order.
void on_deep_link_urls(shell::App& app, const shell::Json& urls);

// The link on the first launch's own command line: exactly one argument after
// the program's path, a URL whose normalised text begins with "parleywick://".
// The page is not listening yet when the program starts, so the caller emits it
// as "deep-link-auth" once the page first listens for that event.
std::optional<std::string> first_launch_link(const std::vector<std::string>& argv);

// A URL's text with its scheme in lower case and surrounding blanks and control
// characters, tabs and line breaks removed; nullopt when it has no valid scheme.
std::optional<std::string> normalised_url(std::string_view text);

}  // namespace pw
