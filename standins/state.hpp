#pragma once

#include "deliberation.hpp"
#include "router.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace standins {

// What works out of the box, so the run command needs no set-up.
inline const char* const kProviderIds[] = {"claude", "openai", "gemini", "mistral", "groq", "xai", "perplexity"};
inline const std::string kDefaultSessionToken = "local-desktop-token";
inline const std::string kAnonKey = "local-anon-key";
inline std::string default_provider_key(const std::string& provider) { return "local-" + provider + "-key"; }

struct Credentials {
  std::map<std::string, std::set<std::string>> provider_keys;
  // A one-time sign-in token and the desktop token it turns into ("" mints a fresh one).
  std::map<std::string, std::string> link_tokens;
  std::set<std::string> session_tokens;

  void reset();
  // Whether `value` is a key or token the stand-ins issued or were given.
  bool known(const std::string& value) const;
  // 401 unless the request carries a valid desktop token.
  void require_session(const httplib::Request& req) const;
  // For the requests the client sends without a token: a token, when present, must be valid.
  void check_optional_session(const httplib::Request& req) const;
};

struct Profiles {
  std::vector<json> items;
  std::uint64_t counter = 0;
  void reset();
};

// One scripted answer for the next matching request(s).
struct Script {
  std::string method;             // empty: any method but OPTIONS
  std::vector<std::string> path;  // segments; "*" matches any one segment
  std::optional<int> status;
  std::string body;
  std::string content_type = "application/json";
  std::map<std::string, std::string> headers;
  int delay_ms = 0;
  bool hang = false;
  int times = 1;  // negative: every time
  // Keys laid over the real route's JSON answer (when it is an object), instead of a canned answer.
  std::optional<json> merge;

  bool matches(const std::string& method, const std::string& path) const;
  static std::vector<std::string> split(const std::string& path);
};

struct State {
  std::mutex mu;
  // Held requests wait here; reset, release and stop wake them.
  std::condition_variable wake;
  std::uint64_t release_generation = 0;
  bool stopping = false;

  Credentials creds;
  Sessions sessions;
  Profiles profiles;
  std::vector<Script> scripts;
  json requests = json::array();

  void reset();
};

}  // namespace standins
