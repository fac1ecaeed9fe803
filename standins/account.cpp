/*
 * Plays a local account service for the desktop sign-in. The sign-in page issues a link token,
 * desktop-token trades it for a session token, validate accepts that token and desktop-terminate
 * removes it. The handlers share the two token collections in state.creds.
 */
#include "routes.hpp"

namespace standins {
namespace {

std::string page(const std::string& title, const std::string& body) {
  return "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>" + title +
         "</title></head>\n<body style=\"font-family: system-ui, sans-serif; margin: 3rem\">\n" + body +
         "\n</body></html>\n";
}

// The validate and terminate requests carry the token in a {"token": …} body.
std::string token_in_body(const Call& c) { return need_string(parse_object(c.req.body), "token"); }

}  // namespace

// The handlers hold state by reference, so it must outlive the router.
void add_account_routes(Router& router, State& state) {
  router.add("GET", "/sign-in", [&state](Call& c) {
    std::string link_token = random_hex(16);
    // The empty value makes the exchange create a session token; a non-empty one would be handed
    // out as it stands.
    state.creds.link_tokens[link_token] = "";
    std::string link = "parleywick://auth?token=" + link_token;
    reply_html(c.res, page("Sign in",
                           "<h1>Local account service</h1>\n<p>Signed in as local-user.</p>\n"
                           "<p><a id=\"desktop-link\" href=\"" +
                               link + "\">Open Parleywick</a></p>"));
  });

  router.add("GET", "/user",
             [](Call& c) { reply_html(c.res, page("Account", "<h1>Account</h1>\n<p id=\"user\">local-user</p>")); });

  router.add("POST", "/api/auth/desktop-token", [&state](Call& c) {
    auto link_token = bearer_token(c.req);
    // A request without a bearer token ends like one with an unknown token, in the 401. The lines
    // after fail dereference the iterator, so fail must not return.
    auto it = link_token ? state.creds.link_tokens.find(*link_token) : state.creds.link_tokens.end();
    if (it == state.creds.link_tokens.end()) fail(401, "Invalid or expired sign-in token");
    // Copied out before the erase, which invalidates the iterator.
    std::string session_token = it->second.empty() ? "desktop-" + random_hex(16) : it->second;
    state.creds.link_tokens.erase(it);  // one use only
    state.creds.session_tokens.insert(session_token);
    reply(c.res, 200, {{"token", session_token}});
  });

  router.add("POST", "/api/auth/validate", [&state](Call& c) {
    // Only membership is tested and the token stays, so validation can be repeated until
    // terminate.
    if (!state.creds.session_tokens.count(token_in_body(c))) fail(401, "invalid_token");
    reply(c.res, 200, {{"user_id", "local-user"}, {"expires_at", iso_now(8 * 3600)}});
  });

  router.add("POST", "/api/auth/desktop-terminate", [&state](Call& c) {
    // erase returns how many tokens it removed. Terminating the same token twice therefore answers
    // 200 both times, with terminated true, then false.
    if (state.creds.session_tokens.erase(token_in_body(c)) == 0) {
      reply(c.res, 200, {{"terminated", false}, {"reason", "no_sid_in_token"}});
      return;
    }
    reply(c.res, 200, {{"terminated", true}, {"reason", nullptr}});
  });
}

}  // namespace standins
