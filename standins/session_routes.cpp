/*
 * Maps HTTP calls about sessions to operations on a Session held in State. A table row gives the
 * method, path suffix, token rule, use of a body and the function to run; one shared handler
 * applies them. Creating, listing and exporting have handlers of their own, as the first two carry
 * no session id and the last answers with a document instead of JSON.
 */
#include "routes.hpp"

namespace standins {
namespace {

// OptionalToken lets a request without an Authorization header through; if the header is there,
// its token must still be valid.
enum class Access { Token, OptionalToken };

// An operation on one session; `sub` is the actor id of the status route.
using SessionOp = std::function<json(Session&, const json& body, const std::string& sub)>;

struct SessionRoute {
  const char* method;
  const char* suffix;  // regex after /api/session/{id}/
  Access access;
  // When false, the request body is not parsed and the operation receives an empty object.
  bool has_body;
  SessionOp op;
};

// Operations whose answer the client does not read still answer a small object.
json done() { return {{"ok", true}}; }

// The table is built on the first call and lives until the program ends, which lets the route
// handlers keep references to its rows.
const std::vector<SessionRoute>& session_routes() {
  // In the rows ending in `, done()` the comma operator runs the operation first, drops its result
  // and answers with the fixed object.
  static const std::vector<SessionRoute> routes = {
      {"GET", "state", Access::Token, false, [](Session& s, const json&, auto&) { return s.state(); }},
      {"POST", "next-turn", Access::Token, false, [](Session& s, const json&, auto&) { return s.next_turn(); }},
      {"POST", "evaluate-contribution", Access::Token, true,
       [](Session& s, const json& b, auto&) { return s.evaluate(b); }},
      {"POST", "round-synthesis", Access::Token, true,
       [](Session& s, const json& b, auto&) { return s.round_synthesis(b); }},
      {"POST", "end", Access::Token, true, [](Session& s, const json& b, auto&) { return s.end(b); }},
      {"POST", "closing-synthesis", Access::Token, true,
       [](Session& s, const json& b, auto&) { return s.closing_synthesis(b), done(); }},
      {"POST", "pause", Access::Token, false, [](Session& s, const json&, auto&) { return s.pause(), done(); }},
      {"POST", "resume", Access::Token, false, [](Session& s, const json&, auto&) { return s.resume(), done(); }},
      {"POST", "moderator/command", Access::Token, true,
       [](Session& s, const json& b, auto&) { return s.moderator_command(b); }},
      // Also the answers to inquiries, which the client sends without a token.
      {"POST", "moderator/contribute", Access::OptionalToken, true,
       [](Session& s, const json& b, auto&) { return s.contribute(b), done(); }},
      {"POST", "clarification-context", Access::OptionalToken, true,
       [](Session& s, const json& b, auto&) { return s.clarification_context(b); }},
      {"POST", "moderator/close", Access::Token, false,
       [](Session& s, const json&, auto&) { return s.moderator_close(), done(); }},
      {"POST", "moderator/announce-convergence", Access::Token, false,
       [](Session& s, const json&, auto&) { return s.announce_convergence(), done(); }},
      {"POST", "moderator/request-vote", Access::Token, false,
       [](Session& s, const json&, auto&) { return s.request_vote(), done(); }},
      {"POST", "moderator/issue-synthesis", Access::Token, false,
       [](Session& s, const json&, auto&) { return s.issue_synthesis(), done(); }},
      {"POST", "roberts-action", Access::Token, true,
       [](Session& s, const json& b, auto&) { return s.roberts_action(b), done(); }},
      {"POST", "provider-failure", Access::Token, true,
       [](Session& s, const json& b, auto&) { return s.provider_failure(b); }},
      {"POST", "actor/([^/]+)/status", Access::OptionalToken, true,
       [](Session& s, const json& b, const std::string& actor) { return s.set_actor_status(actor, b), done(); }},
  };
  return routes;
}

}  // namespace

void add_session_routes(Router& router, State& state) {
  router.add("POST", "/api/session/create", [&state](Call& c) {
    state.creds.require_session(c.req);
    Session& s = state.sessions.create(parse_object(c.req.body));
    reply(c.res, 200, {{"sessionId", s.id()}});
  });

  router.add("GET", "/api/session/list", [&state](Call& c) {
    state.creds.require_session(c.req);
    reply(c.res, 200, state.sessions.list());
  });

  for (const auto& route : session_routes()) {
    // `route` refers to the row in the static table, not to a loop copy, so capturing it by
    // reference stays valid after the loop.
    router.add(route.method, std::string("/api/session/([^/]+)/") + route.suffix, [&state, &route](Call& c) {
      if (route.access == Access::Token) {
        state.creds.require_session(c.req);
      } else {
        state.creds.check_optional_session(c.req);
      }
      // The order decides which error a client sees: the token is checked first, then the body is
      // parsed, then the session is looked up.
      json body = route.has_body ? parse_object(c.req.body) : json::object();
      Session& s = state.sessions.get(c.match[1].str());
      // size() counts the whole match plus the groups: 2 for a plain suffix, 3 for the actor row,
      // whose own group is the actor id.
      std::string sub = c.match.size() > 2 ? c.match[2].str() : "";
      reply(c.res, 200, route.op(s, body, sub));
    });
  }

  router.add("GET", "/api/session/([^/]+)/export/([^/]+)", [&state](Call& c) {
    state.creds.require_session(c.req);
    std::string format = c.match[2].str();
    // Checked before the session is looked up, so an unsupported format gives 400 even for an
    // unknown id. It also limits what reaches the file name below to two values.
    if (format != "pdf" && format != "docx") fail(400, "Unsupported export format: " + format);
    Session& s = state.sessions.get(c.match[1].str());
    Document doc = s.document();
    // The response is filled in directly because reply() would send it as JSON.
    c.res.status = 200;
    c.res.set_header("Content-Disposition", "attachment; filename=\"" + s.id() + "." + format + "\"");
    if (format == "pdf") {
      c.res.set_content(render_pdf(doc), "application/pdf");
    } else {
      c.res.set_content(render_docx(doc), "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
    }
  });
}

}  // namespace standins
