/*
 * Finds sign-in links in three inputs: a second instance's arguments, the deep-link service's URL
 * list and the first launch's command line. The first two emit the link at once, while the last
 * returns it for the caller to emit. The URL list and the first launch normalise the text before
 * the prefix test; a second instance's arguments are compared as they come.
 */
#include "desktop/links.hpp"

#include <algorithm>
#include <exception>
#include <string_view>

#include "shell/ascii.hpp"

namespace pw {
namespace {

constexpr std::string_view kLinkPrefix = "parleywick://";

// Text shorter than the prefix yields a shorter piece, which compares unequal.
bool is_link(std::string_view text) { return text.substr(0, kLinkPrefix.size()) == kLinkPrefix; }

// Emits reach page and native listeners; a failure there must not stop the hand-off.
void emit_link(shell::App& app, const std::string& link) {
  try {
    app.emit(kDeepLinkAuthEvent, link);
  } catch (const std::exception&) {
  }
}

}  // namespace

std::optional<std::string> normalised_url(std::string_view text) {
  // Taken as unsigned so that UTF-8 bytes from 0x80 up do not count as negative, and so as blank.
  auto blank = [](unsigned char c) { return c <= 0x20; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  std::string s;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') s.push_back(c);

  const size_t colon = s.find(':');
  if (colon == std::string::npos || colon == 0 || !shell::is_ascii_alpha(s[0])) return std::nullopt;
  for (size_t i = 0; i < colon; ++i) {
    const char c = s[i];
    if (!(shell::is_ascii_alpha(c) || shell::is_ascii_digit(c) || c == '+' || c == '-' || c == '.'))
      return std::nullopt;
    s[i] = shell::ascii_lower(c);
  }
  return s;
}

void on_second_instance(shell::App& app, const std::vector<std::string>& argv, const std::string&) {
  auto link = std::find_if(argv.begin(), argv.end(), [](const std::string& a) { return is_link(a); });
  // Without a link the window is not brought forward either.
  if (link == argv.end()) return;
  emit_link(app, *link);
  if (auto main = app.window("main")) {
    try {
      main->show();
      main->set_focus();
    } catch (const std::exception&) {
    }
  }
}

void on_deep_link_urls(shell::App& app, const shell::Json& urls) {
  if (!urls.is_array()) return;
  // Collected in full before the first emit, so an invalid entry at the end still keeps earlier
  // links from going out.
  std::vector<std::string> texts;
  for (const auto& u : urls) {
    if (!u.is_string()) return;
    auto text = normalised_url(u.get<std::string>());
    if (!text) return;
    texts.push_back(std::move(*text));
  }
  for (const auto& text : texts)
    if (is_link(text)) emit_link(app, text);
}

std::optional<std::string> first_launch_link(const std::vector<std::string>& argv) {
  if (argv.size() != 2) return std::nullopt;
  auto text = normalised_url(argv[1]);
  if (!text || !is_link(*text)) return std::nullopt;
  return text;
}

}  // namespace pw
