/*
 * Routes under /__control that steer the shared State from outside: accepted keys and tokens,
 * scripted answers and the request log. Handlers that take a body parse it first and then change
 * State, so a body that is not a JSON object changes nothing. Success is a bare 204, except for
 * the request listing, which answers 200 with data.
 */
#include "routes.hpp"

namespace standins {
namespace {

Script read_script(const json& body) {
  Script s;
  std::string path = need_string(body, "path");
  if (path.empty() || path[0] != '/') fail(400, "path must start with /");
  s.path = Script::split(path);
  s.method = cfg_string(body, "method", "");
  s.delay_ms = static_cast<int>(cfg_int(body, "delayMs", 0));
  s.hang = opt_bool(body, "hang", false);
  s.times = static_cast<int>(cfg_int(body, "times", 1));
  if (body.contains("status")) s.status = static_cast<int>(need_count(body, "status"));
  // When both json and body are given, json wins and body is not even checked.
  if (body.contains("json")) {
    s.body = dump_lossy(body["json"]);
  } else if (body.contains("body")) {
    s.body = need_string(body, "body");
  }
  if (body.contains("merge")) {
    if (!body["merge"].is_object()) fail(400, "merge must be an object");
    s.merge = body["merge"];
  }
  // Must follow the body choice above, because it replaces whatever was set there.
  if (opt_bool(body, "malformed", false)) s.body = "{\"malformed\": ";  // cut off mid-object
  // A script that names a body but no status answers 200; one that only delays or hangs keeps its
  // status unset.
  if (!s.status && (body.contains("json") || body.contains("body") || body.contains("malformed"))) s.status = 200;
  s.content_type = cfg_string(body, "contentType", s.content_type);
  if (body.contains("headers") && body["headers"].is_object()) {
    for (const auto& [k, v] : body["headers"].items()) {
      if (v.is_string()) s.headers[k] = v.get<std::string>();
    }
  }
  return s;
}

void no_content(httplib::Response& res) { res.status = 204; }

}  // namespace

void add_control_routes(Router& router, State& state) {
  router.add("POST", "/__control/reset", [&state](Call& c) {
    state.reset();
    no_content(c.res);
  });

  router.add("POST", "/__control/provider-keys", [&state](Call& c) {
    json body = parse_object(c.req.body);
    state.creds.provider_keys[need_string(body, "provider")].insert(need_string(body, "key"));
    no_content(c.res);
  });

  router.add("POST", "/__control/tokens", [&state](Call& c) {
    json body = parse_object(c.req.body);
    std::string session_token = cfg_string(body, "sessionToken", "");
    if (body.contains("linkToken")) {
      // The session token is filed under the link token and is not added to the session tokens
      // here.
      state.creds.link_tokens[need_string(body, "linkToken")] = session_token;
    } else if (!session_token.empty()) {
      state.creds.session_tokens.insert(session_token);
    } else {
      fail(400, "Give a sessionToken, a linkToken or both");
    }
    no_content(c.res);
  });

  router.add("POST", "/__control/tokens/revoke", [&state](Call& c) {
    state.creds.session_tokens.erase(need_string(parse_object(c.req.body), "sessionToken"));
    no_content(c.res);
  });

  router.add("POST", "/__control/script", [&state](Call& c) {
    // read_script throws before anything is queued, so a bad script leaves the queue as it was.
    state.scripts.push_back(read_script(parse_object(c.req.body)));
    no_content(c.res);
  });

  router.add("POST", "/__control/release", [&state](Call& c) {
    // The number changes before the wake-up, so a waiter that compares generations finds the new
    // one.
    ++state.release_generation;
    state.wake.notify_all();
    no_content(c.res);
  });

  router.add("GET", "/__control/requests", [&state](Call& c) { reply(c.res, 200, {{"requests", state.requests}}); });

  router.add("DELETE", "/__control/requests", [&state](Call& c) {
    state.requests = json::array();
    no_content(c.res);
  });
}

}  // namespace standins
