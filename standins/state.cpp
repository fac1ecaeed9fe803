/*
 * Checks keys and tokens, matches requests against scripted answers and puts the shared state back
 * to its starting values. Resetting also releases requests held by a hanging script.
 */
#include "state.hpp"

namespace standins {

void Credentials::reset() {
  provider_keys.clear();
  for (const char* id : kProviderIds) provider_keys[id] = {default_provider_key(id)};
  link_tokens.clear();
  session_tokens = {kDefaultSessionToken};
}

bool Credentials::known(const std::string& value) const {
  if (value == kAnonKey || session_tokens.count(value) || link_tokens.count(value)) return true;
  for (const auto& [provider, keys] : provider_keys) {
    if (keys.count(value)) return true;
  }
  return false;
}

void Credentials::require_session(const httplib::Request& req) const {
  auto token = bearer_token(req);
  if (!token || !session_tokens.count(*token)) fail(401, "Unauthorized");
}

void Credentials::check_optional_session(const httplib::Request& req) const {
  if (req.has_header("Authorization")) require_session(req);
}

bool Script::matches(const std::string& m, const std::string& p) const {
  if (method.empty() ? m == "OPTIONS" : method != m) return false;
  auto segments = split(p);
  if (segments.size() != path.size()) return false;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != "*" && path[i] != segments[i]) return false;
  }
  return true;
}

std::vector<std::string> Script::split(const std::string& path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // With `<=`, a trailing slash yields a last empty segment: "/a/b" gives "", "a", "b" and "/a/"
  // gives "", "a", "". A script for "/a" therefore does not match "/a/".
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

void State::reset() {
  creds.reset();
  sessions.clear();
  profiles.reset();
  scripts.clear();
  requests = json::array();
  // Held requests wait for this number to change; a notification alone would send them back to
  // sleep.
  ++release_generation;
  wake.notify_all();
}

}  // namespace standins
