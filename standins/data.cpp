/*
 * Serves two data endpoints: a read-only table of role templates, and a store of profiles behind
 * one action-driven function. The table is rebuilt as JSON for each request, then sorted and cut
 * down by the query parameters. Profile calls need a session; they look the profile up, check that
 * it may be edited, clean the body sent and only then write to the shared Profiles. Errors at any
 * step are thrown as HttpError, so a reply is written only for a finished result.
 */
#include "routes.hpp"

#include <algorithm>
#include <sstream>

namespace standins {
namespace {

// Blank parts are dropped and the others trimmed, so "name, id,," gives name and id.
std::vector<std::string> split_commas(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string part; std::getline(in, part, ',');) {
    if (!trim(part).empty()) out.push_back(trim(part));
  }
  return out;
}

json role_templates() {
  struct Row {
    const char *category, *name, *role, *focus, *description;
    std::vector<std::string> tags;
  };
  // Built once on first use; the JSON made from it below is a fresh copy, which query_templates is
  // free to sort and trim.
  static const std::vector<Row> rows = {
      {"Engineering",
       "Delivery Lead",
       "synthesizer",
       "You turn the discussion into a plan that a team can ship: milestones, owners, risks and the smallest useful "
       "first step.",
       "Keeps plans shippable",
       {"delivery", "planning"}},
      {"Engineering",
       "Systems Architect",
       "deliberator",
       "You weigh designs by their failure modes, their cost to change and the load they must carry, and you ask for "
       "numbers before you accept a claim about performance.",
       "Structure, scale and trade-offs",
       {"architecture", "design"}},
      {"Facilitation",
       "Neutral Moderator",
       "moderator",
       "You keep the session on its objective, give every participant the floor in turn, summarise agreements and "
       "name open disagreements without taking a side.",
       "Keeps the floor fair",
       {"facilitation", "moderation"}},
      {"Governance",
       "Compliance Auditor",
       "critic",
       "You test every proposal against the applicable regulations and internal policies, and you ask for the "
       "evidence an auditor would need to see.",
       "Regulation and evidence",
       {"compliance", "audit", "risk"}},
      {"Governance",
       "Parliamentarian",
       "parliamentarian",
       "You rule on points of order, keep motions, seconds and votes in their proper sequence, and explain each "
       "ruling in one sentence.",
       "Procedure and order",
       {"procedure", "rules"}},
      {"Security",
       "CISO",
       "critic",
       "You judge proposals by the risk they add to the organisation: threat exposure, data protection, incident "
       "response and the cost of controls.",
       "Security leadership view",
       {"security", "risk", "governance"}},
  };
  json out = json::array();
  // Ids follow the order of the rows, from 1 to 6, so a row put in the middle shifts the ids of
  // those after it.
  int id = 1;
  for (const auto& r : rows) {
    std::string prompt = std::string("You are the ") + r.name + " of this panel. " + r.focus +
                         " Push back on vague claims, state your assumptions, and end each contribution with the one "
                         "question you most need answered.";
    out.push_back({{"id", id++},
                   {"name", r.name},
                   {"category", r.category},
                   {"role", r.role},
                   {"system_prompt", prompt},
                   {"description", r.description},
                   {"tags", r.tags}});
  }
  return out;
}

// PostgREST-style `select` and `order` over the fixed table.
json query_templates(const httplib::Request& req) {
  json rows = role_templates();
  if (req.has_param("order")) {
    auto keys = split_commas(req.get_param_value("order"));
    // Keys are compared in turn, and a later key counts only when the earlier ones are equal. The
    // sort is stable, so order=category keeps Delivery Lead before Systems Architect. A key that
    // no row has gives null on both sides and decides nothing.
    std::stable_sort(rows.begin(), rows.end(), [&](const json& a, const json& b) {
      for (const auto& k : keys) {
        if (a.value(k, json()) != b.value(k, json())) return a.value(k, json()) < b.value(k, json());
      }
      return false;
    });
  }
  // Runs after the sort, so rows can be ordered by a field that is not selected.
  if (req.has_param("select") && req.get_param_value("select") != "*") {
    auto fields = split_commas(req.get_param_value("select"));
    for (auto& row : rows) {
      json picked = json::object();
      for (const auto& f : fields) {
        if (!row.contains(f)) {
          throw HttpError(400, {{"code", "42703"}, {"message", "column role_templates." + f + " does not exist"}});
        }
        picked[f] = row[f];
      }
      // The row is overwritten only after all its fields have been read from it; a field named
      // twice still gives one member.
      row = picked;
    }
  }
  return rows;
}

// Returns a reference into the store, which holds only until an item is added or removed. An
// unknown id is a 404.
json& find_profile(Profiles& profiles, const json& body) {
  std::string id = need_string(body, "profile_id");
  auto it = std::find_if(profiles.items.begin(), profiles.items.end(), [&](const json& p) { return p["id"] == id; });
  if (it == profiles.items.end()) fail(404, "Profile not found");
  return *it;
}

// The one gate for update and delete: the profile must exist (404) and must not be a system
// template (403).
json& editable_profile(Profiles& profiles, const json& body) {
  json& p = find_profile(profiles, body);
  if (p.value("is_system_template", false)) fail(403, "System templates cannot be changed");
  return p;
}

// Checks the profile sent and returns a cleaned copy; the request body itself is not changed.
json profile_body(const json& body) {
  auto it = body.find("profile");
  if (it == body.end() || !it->is_object()) fail(400, "profile must be an object");
  json profile = *it;
  if (!profile.contains("profile_name") || !profile["profile_name"].is_string() ||
      trim(profile["profile_name"].get<std::string>()).empty())
    fail(400, "profile_name is required");
  if (profile.contains("actors_config") && profile["actors_config"].is_array()) {
    for (const auto& a : profile["actors_config"]) {
      // One actor with an apiKey member, whatever its value, refuses the whole profile, so no key
      // reaches the store by this path.
      if (a.is_object() && a.contains("apiKey")) fail(400, "Profiles must not carry provider keys");
    }
  }
  // Dropped silently rather than refused, so a client can send back a profile it has read. Without
  // this an update could change the id or lift the template mark.
  for (const char* server_owned : {"id", "is_system_template", "created_at", "updated_at"}) profile.erase(server_owned);
  return profile;
}

json profile_crud(Profiles& profiles, const json& body) {
  std::string action = need_string(body, "action");
  if (action == "list") return {{"profiles", profiles.items}};
  if (action == "get") return {{"profile", find_profile(profiles, body)}};
  if (action == "create") {
    json p = profile_body(body);
    // The counter only goes up, and neither delete nor reset turns it back, so an id is not handed
    // out twice.
    p["id"] = "profile-" + std::to_string(++profiles.counter);
    p["is_system_template"] = false;
    p["created_at"] = p["updated_at"] = iso_now();
    profiles.items.push_back(p);
    return {{"profile", p}};
  }
  if (action == "update") {
    json& p = editable_profile(profiles, body);
    // Merges at the top level: members sent replace the old ones and the others stay. A nested
    // value such as actors_config is replaced whole. profile_name is needed here too, even when it
    // does not change.
    p.update(profile_body(body));
    p["updated_at"] = iso_now();
    return {{"profile", p}};
  }
  if (action == "delete") {
    json& p = editable_profile(profiles, body);
    // Copied out first, because p refers into the items that the erase moves and destroys.
    std::string id = p["id"];
    std::erase_if(profiles.items, [&](const json& x) { return x["id"] == id; });
    return {{"deleted", true}};
  }
  // fail does not return, which is why no return value follows.
  fail(400, "Unknown action: " + action);
}

}  // namespace

// Puts the store back to one system template. Its is_system_template flag makes update and delete
// answer 403; a create with the same content gets its own id and can be edited.
void Profiles::reset() {
  items.clear();
  items.push_back({
      {"id", "profile-system-1"},
      {"profile_name", "Security review (template)"},
      {"description", "A CISO and an architect weigh a change under a neutral moderator"},
      {"is_system_template", true},
      {"objective_statement",
       "Decide whether the proposed single sign-on migration can ship this quarter without raising the "
       "organisation's security risk."},
      {"success_criteria",
       {"Every high risk has a named owner and a mitigation", "The panel agrees on a ship or hold decision"}},
      {"actors_config",
       {{{"id", "actor-tpl-mod"},
         {"name", "Moderator"},
         {"provider", "claude"},
         {"model", "claude-sonnet-4-6"},
         {"role", "moderator"},
         {"status", "active"},
         {"color", "#E8A87C"},
         {"isVotingMember", false},
         {"canRaisePointOfInformation", false}},
        {{"id", "actor-tpl-ciso"},
         {"name", "CISO"},
         {"provider", "openai"},
         {"model", "gpt-4o"},
         {"role", "critic"},
         {"status", "active"},
         {"color", "#74AA9C"},
         {"isVotingMember", true},
         {"canRaisePointOfInformation", false}},
        {{"id", "actor-tpl-arch"},
         {"name", "Architect"},
         {"provider", "gemini"},
         {"model", "gemini-2.5-pro"},
         {"role", "deliberator"},
         {"status", "active"},
         {"color", "#4285F4"},
         {"isVotingMember", true},
         {"canRaisePointOfInformation", false}}}},
      {"custom_ground_rules", json::array()},
      {"session_defaults",
       {{"turnDelayMs", 6000},
        {"evaluationN", 1},
        {"maxInjectionRetries", 3},
        {"convergenceRatioThreshold", 0.65},
        {"conflictCeilingRatio", 0.3},
        {"minRoundsBeforeConsensus", 3},
        {"inquiryMode", "none"},
        {"maxInquiriesPerTurn", 2}}},
      {"roberts_rules_enabled", true},
      {"require_human_termination", false},
  });
}

void add_data_routes(Router& router, State& state) {
  router.add("GET", "/data/rest/v1/role_templates", [](Call& c) {
    // Only the anonymous key is checked here; no session is needed to read the templates.
    if (c.req.get_header_value("apikey") != kAnonKey) {
      throw HttpError(401, {{"message", "Invalid API key"}, {"hint", "Double check your anonymous key."}});
    }
    reply(c.res, 200, query_templates(c.req));
  });

  router.add("POST", "/data/functions/v1/profile-crud", [&state](Call& c) {
    // Checked before the body is parsed, so a caller without a session learns nothing about errors
    // in the body.
    state.creds.require_session(c.req);
    reply(c.res, 200, profile_crud(state.profiles, parse_object(c.req.body)));
  });
}

}  // namespace standins
