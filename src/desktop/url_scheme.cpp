/*
 * Makes the program the desktop's handler for its URL scheme in two steps: a desktop entry that
 * starts the given executable, then a default-handler line in mimeapps.list. The entry is written
 * first, so a failure there leaves the list unchanged. Registration is best effort: an unusable
 * path, an unknown folder or a failed write ends it without telling the caller.
 */
#include "desktop/url_scheme.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/folders.hpp"
#include "shell/app.hpp"
#include "shell/store.hpp"

namespace pw {
namespace {

constexpr const char* kMimeKey = "x-scheme-handler/parleywick";
constexpr const char* kDefaultsGroup = "[Default Applications]";

// One Exec argument: double-quoted with `"`, `` ` ``, `$` and `\` escaped, `%`
// doubled so it is no field code, then the key file's own escaping of `\`.
std::optional<std::string> quoted_exec_argument(const std::string& arg) {
  std::string quoted = "\"";
  for (unsigned char c : arg) {
    // A control character makes the whole path unusable, since dropping it would name another
    // file.
    if (c < 0x20 || c == 0x7f) return std::nullopt;
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += static_cast<char>(c);
  }
  quoted += '"';
  // Second layer of escaping: a "$" in the path leaves the first loop as "\$" and this one as
  // "\\$", and a single backslash ends as four.
  std::string escaped;
  for (char c : quoted) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  // Blank text must return here, because substr would throw on a start of npos.
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// The file's text, empty when there is none; nullopt when it is there but
// cannot be read, so that the user's other defaults are not written away.
std::optional<std::string> read_existing(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    std::error_code ec;
    // Only a file known to be absent counts as empty. An error such as a refused folder gives
    // another type and so nullopt.
    if (std::filesystem::status(p, ec).type() == std::filesystem::file_type::not_found) return std::string();
    return std::nullopt;
  }
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> desktop_entry_text(const std::filesystem::path& exe_path) {
  auto exec = quoted_exec_argument(exe_path.string());
  // A relative path is refused because the launcher would not resolve it from this program's
  // working folder.
  if (!exec || !exe_path.is_absolute()) return std::nullopt;
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Parleywick\n"
         "Exec=" +
         *exec +
         " %u\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "MimeType=" +
         std::string(kMimeKey) + ";\n";
}

// Returns the list with our entry under the defaults group and its other lines kept in order.
// Applying it to its own result changes nothing, so it can run at each start.
std::string with_default_handler(const std::string& mimeapps) {
  std::vector<std::string> lines;
  std::istringstream in(mimeapps);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::string entry = std::string(kMimeKey) + "=" + kDesktopEntryName + ";";

  auto group = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return trim(l) == kDefaultsGroup; });
  if (group == lines.end()) {
    // Puts a blank line between the last group and the new one, unless the text is empty or
    // already ends in one.
    if (!lines.empty() && !trim(lines.back()).empty()) lines.emplace_back();
    lines.emplace_back(kDefaultsGroup);
    lines.push_back(entry);
  } else {
    auto insert_at = group + 1;
    bool replaced = false;
    // Stops at the next group header, so the same key under another group is left alone.
    for (auto it = group + 1; it != lines.end() && trim(*it).rfind('[', 0) != 0; ++it) {
      const auto eq = it->find('=');
      // The whole line is replaced, including any other handlers it listed.
      if (eq != std::string::npos && trim(it->substr(0, eq)) == kMimeKey) {
        *it = entry;
        replaced = true;
        break;
      }
      // Remembers the place after the last line with text, so a new entry lands before the blank
      // lines that separate the next group.
      if (!trim(*it).empty()) insert_at = it + 1;
    }
    if (!replaced) lines.insert(insert_at, entry);
  }
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

void register_url_scheme_at(const std::filesystem::path& exe_path, const std::filesystem::path& applications_dir,
                            const std::filesystem::path& mimeapps_list) {
  auto entry = desktop_entry_text(exe_path);
  if (!entry) return;
  try {
    shell::write_file_atomically(applications_dir / kDesktopEntryName, *entry);
    // Write through a symlinked mimeapps.list (dotfile managers) instead of replacing the link.
    std::error_code ec;
    auto target = std::filesystem::canonical(mimeapps_list, ec);
    // canonical fails when the file does not exist yet; the plain path is then used and the list
    // is created there.
    if (ec) target = mimeapps_list;
    // Text is read from the same target it is written to, and an unreadable list is left
    // untouched.
    if (auto current = read_existing(target)) shell::write_file_atomically(target, with_default_handler(*current));
  } catch (const std::exception&) {
  }
}

void register_url_scheme(const std::filesystem::path& exe_path) {
  auto data = platform::data_home();
  auto config = platform::config_home();
  // Both folders are needed before anything is written, so no entry is left without its default
  // line for want of a config folder.
  if (!data || !config) return;
  register_url_scheme_at(exe_path, *data / "applications", *config / "mimeapps.list");
}

}  // namespace pw
