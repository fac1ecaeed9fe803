/*
 * Runs deliberations as state machines. A client asks next_turn who speaks, gets a model's answer
 * to the context returned and posts it to evaluate, which records it and moves the turn on. The
 * next speaker is worked out afresh from the actors and the set of those who have spoken; when
 * nobody is left, the round closes and may end the session by consensus. Syntheses are requested
 * in answers and posted back by the client. The pool is the transcript that feeds later prompts,
 * with an audit log beside it.
 */
#include "deliberation.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace standins {
namespace {

// Shared by all sessions, so that changes in different sessions have one order even when their
// time stamps fall in the same millisecond. Sessions::list sorts by it.
std::atomic<std::uint64_t> g_update_seq{0};

// Both sides use this text: context_for tells the model to write it and mentions_consensus looks
// for it. The match is exact, so "[consensus]" does not count.
const char* kConsensusMarker = "[CONSENSUS]";

// Lenient: a missing or mistyped list is empty, and blank or non-string items are skipped. Kept
// items are not trimmed.
std::vector<std::string> string_list(const json& obj, const char* key) {
  std::vector<std::string> out;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_array()) return out;
  for (const auto& v : *it) {
    if (v.is_string() && !trim(v.get<std::string>()).empty()) out.push_back(v.get<std::string>());
  }
  return out;
}

bool mentions_consensus(const std::string& text) { return text.find(kConsensusMarker) != std::string::npos; }

// Messages that tell of a key or model the provider refused: retrying cannot help.
bool non_retriable(const std::string& error_message) {
  auto m = lower(error_message);
  for (const char* marker : {"api key", "authentication", "permission", "not found"}) {
    if (m.find(marker) != std::string::npos) return true;
  }
  return false;
}

std::string question_in(const std::string& text) {
  auto q = text.find('?');
  if (q == std::string::npos) return "";
  auto start = text.find_last_of(".!?\n", q == 0 ? 0 : q - 1);
  // With the mark at position 0 the search finds the mark itself; the start >= q test catches that
  // and keeps "?" instead of an empty piece.
  start = (start == std::string::npos || start >= q) ? 0 : start + 1;
  return trim(text.substr(start, q - start + 1));
}

}  // namespace

// Relies on the checks in Sessions::create: the at() calls would throw a plain JSON exception on a
// missing member. Optional settings fall back quietly when mistyped.
Session::Session(std::string id, const json& config) : id_(std::move(id)), config_(config) {
  for (const auto& a : config.at("actors")) {
    Actor actor;
    actor.id = a.at("id").get<std::string>();
    actor.name = cfg_string(a, "name", "");
    actor.provider = cfg_string(a, "provider", "claude");
    actor.model = cfg_string(a, "model", "");
    actor.role = cfg_string(a, "role", "deliberator");
    actor.status = cfg_string(a, "status", "active");
    actor.system_prompt = cfg_string(a, "systemPrompt", "");
    actor.voting = cfg_bool(a, "isVotingMember", true);
    actors_.push_back(std::move(actor));
  }
  const json& objective = config.at("objective");
  statement_ = cfg_string(objective, "statement", "");
  criteria_ = string_list(objective, "successCriteria");
  ground_rules_ = string_list(config, "customGroundRules");
  max_rounds_ = static_cast<int>(std::max<std::int64_t>(1, cfg_int(config, "maxRounds", 15)));
  min_rounds_consensus_ = static_cast<int>(cfg_int(config, "minRoundsBeforeConsensus", 3));
  // Clamped while still 64 bits wide, so a huge value becomes 10 instead of being cut short by the
  // cast. With 0, the first empty answer already hits the ceiling.
  max_retries_ = static_cast<int>(std::clamp<std::int64_t>(cfg_int(config, "maxInjectionRetries", 3), 0, 10));
  max_inquiries_ = static_cast<int>(std::max<std::int64_t>(0, cfg_int(config, "maxInquiriesPerTurn", 2)));
  inquiry_mode_ = cfg_string(config, "inquiryMode", "none");
  require_human_termination_ = cfg_bool(config, "requireHumanTermination", false);
  roberts_enabled_ = cfg_bool(config, "robertsRulesEnabled", false);
  bypass_gate_ = cfg_bool(config, "bypassVeskGate", false);
  threshold_ = cfg_number(config, "convergenceRatioThreshold", 0.65);

  created_at_ = iso_now();
  // Gives the new session its place in the update order before anyone lists it.
  touch();
  add_entry("session_event", "system", "Session started: " + statement_);
  audit("session_start", statement_);
  for (const auto& a : actors_) audit("actor_join", (a.name.empty() ? "Unnamed" : a.name) + " (" + a.role + ")", a.id);
}

// --- lookups ---------------------------------------------------------------

Session::Actor* Session::find(const std::string& actor_id) {
  for (auto& a : actors_)
    if (a.id == actor_id) return &a;
  return nullptr;
}

const Session::Actor* Session::find(const std::string& actor_id) const {
  // Dropping const is sound here because the other overload changes nothing, and the result
  // becomes const again on return.
  return const_cast<Session*>(this)->find(actor_id);
}

Session::Actor& Session::need_actor(const std::string& actor_id) {
  Actor* a = find(actor_id);
  if (!a) fail(404, "Unknown actor: " + actor_id);
  return *a;
}

// An id that belongs to no actor, such as "system", comes back as it is, so transcript lines
// always have a name to show.
std::string Session::name_of(const std::string& actor_id) const {
  const Actor* a = find(actor_id);
  if (!a) return actor_id;
  return a->name.empty() ? "Unnamed" : a->name;
}

// Decides who takes turns and who counts as a voter. A deafened actor still speaks; it merely gets
// a shorter context.
bool Session::speaks(const Actor& a) const {
  return !a.ejected && a.status != "muted" && a.role != "moderator" && a.role != "observer";
}

// The next speaker is the first in configuration order who has not spoken this round. As it is not
// stored, muting or ejecting an actor takes effect at once. Null means that the round owes no more
// turns.
const Session::Actor* Session::pending() const {
  for (const auto& a : actors_)
    if (speaks(a) && !spoken_.count(a.id)) return &a;
  return nullptr;
}

// The moderator writes the syntheses; without an LLM moderator, the first LLM actor does.
const Session::Actor* Session::synthesis_actor() const {
  // Human and custom participants cannot be prompted through a provider, so they are passed over
  // for syntheses.
  auto llm = [](const Actor& a) { return a.provider != "human" && a.provider != "custom"; };
  for (const auto& a : actors_)
    if (a.role == "moderator" && llm(a)) return &a;
  for (const auto& a : actors_)
    if (!a.ejected && llm(a)) return &a;
  return nullptr;
}

int Session::voters() const {
  return static_cast<int>(
      std::count_if(actors_.begin(), actors_.end(), [&](const Actor& a) { return speaks(a) && a.voting; }));
}

// Counts a signal only while its actor still speaks and votes, to match voters(). With three
// voters and two signals, muting one of the signallers gives 1 of 2, not 2 of 2.
int Session::signals_in(int round) const {
  auto it = signals_.find(round);
  if (it == signals_.end()) return 0;
  return static_cast<int>(std::count_if(it->second.begin(), it->second.end(), [&](const std::string& id) {
    const Actor* a = find(id);
    return a && speaks(*a) && a->voting;
  }));
}

// The round the gate reports on: the current one once it has signals, else the last.
int Session::gate_round() const { return round_ > 1 && signals_in(round_) == 0 ? round_ - 1 : round_; }

// Other entries, such as session events and inquiries, do not count: the gate has nothing to
// measure until somebody has contributed.
bool Session::contributions_exist() const {
  return std::any_of(pool_.begin(), pool_.end(), [](const json& e) { return e["type"] == "contribution"; });
}

// --- bookkeeping -----------------------------------------------------------

void Session::require_running() const {
  if (status_ != "running") fail(409, "Session is not running");
}

// Weaker than require_running: a paused session passes, so the moderator and participants can
// still add to it.
void Session::require_open() const {
  if (status_ == "ended") fail(409, "Session has ended");
}

void Session::touch() {
  updated_at_ = iso_now();
  updated_seq_ = ++g_update_seq;
}

// Returns the new entry so that the caller can attach more members. Finish with the reference
// before the next add_entry, which may move the pool's contents.
json& Session::add_entry(const std::string& type, const std::string& actor_id, const std::string& content) {
  pool_.push_back({{"id", "entry-" + std::to_string(next_entry_++)},
                   {"type", type},
                   {"actorId", actor_id},
                   {"content", content},
                   {"timestamp", iso_now()}});
  return pool_.back();
}

void Session::audit(const std::string& event, const std::string& detail, const std::string& actor_id) {
  json r = {{"timestamp", iso_now()}, {"event", event}, {"detail", detail}};
  if (!actor_id.empty()) r["actorId"] = actor_id;
  audit_.push_back(std::move(r));
}

// For events that belong in both the transcript and the audit log; the two texts may differ.
void Session::note(const std::string& text, const std::string& event, const std::string& detail,
                   const std::string& actor_id) {
  add_entry("session_event", "system", text);
  audit(event, detail, actor_id);
  touch();
}

// Ends one turn. The actor is marked first, because closing the round depends on pending() no
// longer finding it. The retry count belongs to a single turn and starts again at zero.
void Session::advance(const std::string& actor_id) {
  spoken_.insert(actor_id);
  retries_ = 0;
  close_round_if_done();
}

// Does nothing while a speaker is still due, so it can be called after any change that may have
// removed the last one.
void Session::close_round_if_done() {
  bool any_speaker = std::any_of(actors_.begin(), actors_.end(), [&](const Actor& a) { return speaks(a); });
  // Without speakers pending() is null as well, and every call would then count up another round.
  // A paused or ended session does not move on either.
  if (!any_speaker || pending() != nullptr || status_ != "running") return;
  int finished = round_;
  // Kept until evaluate hands it out. If another round closes before that, the newer number
  // replaces this one.
  synthesis_due_ = finished;
  add_entry("session_event", "system", "Round " + std::to_string(finished) + " complete.");
  // The voters() > 0 test is needed because with no voters 0 == 0 would pass as unanimous.
  bool all_signalled = voters() > 0 && signals_in(finished) == voters();
  // Signals are kept per round, so early agreement does not carry over: with a minimum of 3, a
  // unanimous round 2 goes on, and round 3 needs its own signals from all voters.
  if (all_signalled && finished >= min_rounds_consensus_ && !require_human_termination_) {
    objective_met_ = true;
    consensus_now_ = true;
    audit("success_criteria_met", "All voting actors signalled consensus in round " + std::to_string(finished) + ".");
    finish("consensus_termination");
  }
  // Counted up even when the session has just ended, because the reports take round_ - 1 as the
  // rounds completed: ending in round 3 leaves 4 here and reports 3.
  ++round_;
  spoken_.clear();
  // A called vote lasts for one round; the next prompts no longer mention it.
  vote_requested_ = false;
}

// The first reason stands. Later calls return at once, so callers may finish a session that has
// already ended without a second entry in the transcript.
void Session::finish(const std::string& reason) {
  if (status_ == "ended") return;
  status_ = "ended";
  end_reason_ = reason;
  add_entry("session_event", "system", "Session ended (" + reason + ").");
  audit("session_end", reason);
}

// Adds the request for a round synthesis to an answer, if one is due. Without an LLM actor the
// request stays due.
void Session::attach_round_synthesis(json& answer) {
  const Actor* synth = synthesis_actor();
  if (synthesis_due_ == 0 || !synth) return;
  int round = synthesis_due_;
  // Cleared as it is handed out, so the client is asked once per closed round.
  synthesis_due_ = 0;
  answer["roundSynthesisNeeded"] = true;
  answer["roundSynthesisContext"] = context_for(
      *synth, "Round " + std::to_string(round) + " is complete. Write the moderator's synthesis of round " +
                  std::to_string(round) + ": where the participants agree, where they differ, what remains open.");
  answer["roundSynthesisActorProvider"] = synth->provider;
  answer["roundSynthesisActorModel"] = synth->model;
  answer["roundSynthesisRound"] = round;
}

// --- prompts ---------------------------------------------------------------

json Session::context_for(const Actor& a, const std::string& instruction) const {
  // Built anew for each call, so it reflects the actor's present status, the vote flag and the
  // whole transcript so far.
  std::string sys = "You are " + name_of(a.id) + ", the " + a.role + " of this deliberation.\n";
  if (!a.system_prompt.empty()) sys += a.system_prompt + "\n";
  sys += "\nObjective: " + statement_ + "\n";
  if (!criteria_.empty()) {
    sys += "Success criteria:\n";
    for (const auto& c : criteria_) sys += "- " + c + "\n";
  }
  if (!ground_rules_.empty()) {
    sys += "Ground rules:\n";
    for (const auto& r : ground_rules_) sys += "- " + r + "\n";
  }
  if (roberts_enabled_) sys += "Robert's Rules of Order are in effect.\n";
  if (inquiry_mode_ != "none") sys += "You may ask other participants clarifying questions.\n";
  sys += std::string("When you agree with the emerging position, include ") + kConsensusMarker + " in your answer.\n";
  if (vote_requested_) sys += "The moderator has called a consensus vote.\n";

  // The objective opens the list as a user message, so the conversation does not begin with one of
  // the actor's own answers.
  json messages = json::array({{{"role", "user"}, {"content", "Objective: " + statement_}}});
  // A deafened actor hears nobody: it sees only the objective and its instruction.
  if (a.status != "deafened") {
    // Session events and injections are left out: they stay in the transcript but do not reach the
    // model.
    static const std::set<std::string> heard = {"contribution", "moderator_directive", "round_evaluation", "inquiry",
                                                "clarification"};
    for (const auto& e : pool_) {
      if (!heard.count(e["type"].get<std::string>())) continue;
      const auto& who = e["actorId"].get_ref<const std::string&>();
      // The actor's own entries become assistant messages. The others arrive as user messages with
      // the speaker's name in front, as in "CISO: ...", because the two roles alone cannot tell
      // several speakers apart.
      if (who == a.id) {
        messages.push_back({{"role", "assistant"}, {"content", e["content"]}});
      } else {
        messages.push_back({{"role", "user"}, {"content", name_of(who) + ": " + e["content"].get<std::string>()}});
      }
    }
  }
  messages.push_back({{"role", "user"}, {"content", instruction}});
  return {{"systemPrompt", sys}, {"messages", messages}};
}

// Names the members after the prefix: "closingSynthesis" gives closingSynthesisNeeded,
// closingSynthesisContext and so on. Without a suitable actor only the Needed member is present,
// and it is false.
json Session::synthesis_fields(const std::string& prefix, const std::string& instruction) const {
  const Actor* synth = synthesis_actor();
  if (!synth) return {{prefix + "Needed", false}};
  return {{prefix + "Needed", true},
          {prefix + "Context", context_for(*synth, instruction)},
          {prefix + "ActorProvider", synth->provider},
          {prefix + "ActorModel", synth->model}};
}

// --- reads -----------------------------------------------------------------

json Session::state() const {
  // A round that has just begun has no signals yet, so the figures come from the round before it
  // and do not drop to zero at each change of round.
  int ref = gate_round();
  int v = voters();
  int signalled = signals_in(ref);
  bool any = contributions_exist();
  // Null says that nothing can be measured yet, while a score of 0 says that nobody agrees. The
  // guard also keeps the division away from zero voters.
  json aggregate = nullptr;
  double score = 0;
  if (any && v > 0) {
    score = static_cast<double>(signalled) / v;
    aggregate = score;
  }
  std::string trend = "unknown";
  if (any) {
    // Compares numbers of signals, not ratios, and round 1 is compared with 0. Going from 1 to 2
    // signals is "converging", staying at 2 is "stagnating".
    int before = ref > 1 ? signals_in(ref - 1) : 0;
    trend = signalled > before ? "converging" : signalled < before ? "diverging" : "stagnating";
  }
  bool all_signalled = v > 0 && signalled == v;
  bool eligible = ref >= min_rounds_consensus_;

  json panel = {{"visible", false}, {"type", "convergence"}, {"buttons", json::array()}};
  // The deadlock panel comes first, but a single signal in the reported round is enough to set it
  // aside.
  if (status_ == "running" && deadlock_ && signalled == 0) {
    panel = {{"visible", true}, {"type", "deadlock"}, {"buttons", {"issue-synthesis", "end-divergent"}}};
  } else if (status_ == "running" && any && score >= 0.5) {
    // Shown from half of the voters, for instance 2 of 4, whatever the configured threshold is.
    panel = {{"visible", true},
             {"type", "convergence"},
             {"buttons", {"announce-convergence", "request-vote", "close-session"}}};
  }

  json participants = json::array();
  json actor_status = json::array();
  for (const auto& a : actors_) {
    participants.push_back({{"id", a.id}, {"name", name_of(a.id)}, {"role", a.role}});
    actor_status.push_back({{"id", a.id},
                            {"name", name_of(a.id)},
                            {"status", a.status},
                            {"ejected", a.ejected},
                            {"failureCount", a.failures}});
  }
  // After the last round round_ is one past the limit: with 15 rounds it reaches 16, and the
  // minimum keeps both this figure and currentRound at 15 or below.
  int completed = std::min(round_ - 1, max_rounds_);
  std::string outcome = status_ != "ended" ? "IN_PROGRESS" : objective_met_ ? "MET" : "BEST_AVAILABLE";

  // With a threshold of 0.65 the floor is 0.325, so 1 of 3 voters (0.333) clears the floor and 2
  // of 3 (0.667) clears the threshold as well.
  json s = {{"sessionId", id_},
            {"status", status_},
            {"currentRound", std::min(round_, max_rounds_)},
            {"maxRounds", max_rounds_},
            {"pool", pool_},
            {"auditLog", audit_},
            {"gateDisplay",
             {{"allActorsSignaled", all_signalled},
              {"allSignalsEligible", all_signalled && eligible},
              {"confidenceAboveThreshold", any && score >= threshold_},
              {"confidenceAboveFloor", any && score >= threshold_ / 2},
              {"aggregateConfidence", aggregate},
              {"convergenceSignal", trend},
              {"convergenceScore", score},
              {"projectedOutcome", all_signalled && eligible ? "MET" : "BEST_AVAILABLE"}}},
            {"moderatorPanel", panel},
            {"actorStatus", actor_status},
            {"createdAt", created_at_},
            {"updatedAt", updated_at_},
            {"summary",
             {{"sessionId", id_},
              {"objective", {{"statement", statement_}, {"met", objective_met_}}},
              {"outcome", outcome},
              {"roundsCompleted", completed},
              {"participants", participants},
              {"pool", pool_}}}};
  if (status_ == "ended") s["endReason"] = end_reason_;
  const Actor* p = pending();
  // The same conditions under which next_turn names an actor, so the two agree on whose turn it
  // is.
  if (status_ == "running" && p && round_ <= max_rounds_)
    s["currentTurn"] = {{"actorId", p->id}, {"actorName", name_of(p->id)}};
  return s;
}

json Session::list_item() const {
  return {{"id", id_}, {"status", status_}, {"createdAt", created_at_}, {"updatedAt", updated_at_}};
}

Document Session::document() const {
  Document doc;
  doc.title = "Deliberation transcript " + id_;
  doc.paragraphs.push_back("Objective: " + statement_);
  std::string outcome = status_ != "ended" ? "in progress"
                        : objective_met_   ? "met"
                                           : "best available (" + end_reason_ + ")";
  doc.paragraphs.push_back("Outcome: " + outcome);
  doc.paragraphs.push_back("Rounds completed: " + std::to_string(std::min(round_ - 1, max_rounds_)));
  // A blank paragraph sets the heading apart from the transcript.
  doc.paragraphs.emplace_back();
  for (const auto& e : pool_) {
    doc.paragraphs.push_back("[" + e["timestamp"].get<std::string>() + "] " + name_of(e["actorId"]) + " (" +
                             e["type"].get<std::string>() + ")");
    doc.paragraphs.push_back(e["content"].get<std::string>());
  }
  return doc;
}

// --- the turn loop ---------------------------------------------------------

json Session::next_turn() {
  // The order of these tests sets the reason given. Reaching max_rounds changes no state: the
  // session stays running until it is ended by another call.
  if (status_ == "ended") return {{"done", true}, {"reason", end_reason_}};
  if (status_ != "running") return {{"done", true}, {"reason", "not_running"}};
  if (round_ > max_rounds_) return {{"done", true}, {"reason", "max_rounds"}};
  const Actor* a = pending();
  if (!a) return {{"done", true}, {"reason", "no_active_actors"}};
  // A client may ask again before the turn is taken; only the first call for an actor in a round
  // is logged and moves the session up the list.
  if (announced_ != a->id || announced_round_ != round_) {
    announced_ = a->id;
    announced_round_ = round_;
    audit("turn_advance", name_of(a->id) + " (round " + std::to_string(round_) + ")", a->id);
    touch();
  }
  // No context is built for a person; the turn ends when the text arrives through contribute.
  if (is_human(*a)) return {{"done", false}, {"isHuman", true}, {"actorId", a->id}, {"actorName", name_of(a->id)}};
  std::string instruction = "Round " + std::to_string(round_) + " of " + std::to_string(max_rounds_) +
                            ". It is your turn, " + name_of(a->id) + ": contribute to the objective.";
  return {{"done", false},
          {"isHuman", false},
          {"actorId", a->id},
          {"actorName", name_of(a->id)},
          {"actorProvider", a->provider},
          {"actorModel", a->model},
          {"context", context_for(*a, instruction)}};
}

// Takes the answer of the LLM actor whose turn it is. The body is read in full before the session
// is looked at, so malformed input is a 400 in any state and changes nothing.
json Session::evaluate(const json& body) {
  std::string actor_id = need_string(body, "actorId");
  std::string text = need_string(body, "contributionText");
  auto tc = body.find("tokenCount");
  if (tc == body.end() || !tc->is_object()) fail(400, "tokenCount must be an object");
  json tokens = {{"prompt", need_count(*tc, "prompt")},
                 {"completion", need_count(*tc, "completion")},
                 {"total", need_count(*tc, "total")}};
  auto duration = need_count(body, "durationMs");
  require_running();
  const Actor* a = pending();
  // Refuses late and duplicate posts: once an answer has moved the turn on, the same actor is no
  // longer pending. Human actors use contribute.
  if (!a || a->id != actor_id || is_human(*a) || round_ > max_rounds_) fail(409, "It is not this actor's turn");

  json answer = {{"passed", false},
                 {"injection", false},
                 {"roundSynthesisNeeded", false},
                 {"sessionEnded", false},
                 {"convergenceInfrastructureDegraded", false}};
  // The only quality test is whether the text is blank; with the gate bypassed even blank text is
  // recorded as a contribution.
  if (!bypass_gate_ && trim(text).empty()) {
    // With a limit of 3, three empty answers bring an injection each and the fourth gives up. The
    // early return skips advance, so the same actor stays due.
    if (retries_ < max_retries_) {
      ++retries_;
      add_entry(
          "injection", actor_id,
          "Quality check: the contribution was empty. " + name_of(actor_id) + ", please contribute to the objective.");
      audit("vesk_fail", "VESK: CIP_STAG", actor_id);
      audit("injection_posted", "Empty contribution", actor_id);
      // The count has already gone up and the first answer was attempt 1, so the first retry is
      // logged as "Attempt 2".
      audit("retry_attempt", "Attempt " + std::to_string(retries_ + 1), actor_id);
      answer["injection"] = true;
      answer["finding"] = "Empty contribution: a substantive answer is required.";
      touch();
      return answer;
    }
    audit("retry_ceiling_hit", name_of(actor_id) + ": retry ceiling reached", actor_id);
    answer["finding"] = "Retry ceiling reached; advancing to the next actor.";
    // The actor loses this turn but stays in the session; state() can now offer the deadlock
    // panel.
    deadlock_ = true;
  } else {
    json& e = add_entry("contribution", actor_id, text);
    e["durationMs"] = duration;
    e["tokenCount"] = tokens;
    // Must be read before advance, which sets the count back to zero.
    if (retries_ > 0) e["retryIndex"] = retries_;
    audit("contribution_submitted", name_of(actor_id), actor_id);
    if (bypass_gate_) {
      audit("vesk_bypassed", "VESK: bypassed", actor_id);
    } else {
      e["veskResult"] = {{"certificate", "FIXED_POINT"}};
      audit("vesk_pass", "VESK: FIXED_POINT", actor_id);
    }
    // A recorded answer clears the count, so only failures in a row lead to ejection in
    // provider_failure.
    find(actor_id)->failures = 0;
    if (mentions_consensus(text)) {
      // Filed before advance: that call counts the signals if this turn closes the round, and
      // afterwards round_ would already be the next one.
      signals_[round_].insert(actor_id);
      audit("consensus_vote", "Consensus signalled (confidence: 0.90)", actor_id);
    }
    char score[64];
    // Includes the signal just filed: 2 of 3 voters logs 0.67. No voters logs 0.00.
    std::snprintf(score, sizeof score, "CBRP: score=%.2f", voters() > 0 ? double(signals_in(round_)) / voters() : 0.0);
    audit("convergence_update", score, actor_id);
    answer["passed"] = true;

    // Mandatory mode asks a fixed question after each contribution, optional mode passes on one
    // found in the text, and other modes ask none.
    std::string question = inquiry_mode_ == "mandatory"  ? "How does your position address the success criteria?"
                           : inquiry_mode_ == "optional" ? question_in(text)
                                                         : "";
    const Actor* target = nullptr;
    for (const auto& other : actors_) {
      // Takes the first match in configuration order, so the same LLM actor is asked as long as it
      // speaks and is not the asker.
      if (&other != a && speaks(other) && !is_human(other) && !target) target = &other;
    }
    if (!question.empty() && target && max_inquiries_ > 0) {
      // Remembered so that contribute can recognise the target's reply as a clarification. One
      // contribution raises at most one inquiry; the configured maximum matters here only by being
      // zero or not.
      inquiries_.push_back({target->id, question});
      add_entry("inquiry", actor_id, name_of(target->id) + ", " + question);
      answer["inquiries"] = json::array({{{"targetActorId", target->id}, {"question", question}}});
    }
  }
  // Reached after a recorded answer and after a given-up one alike, so either can complete the
  // round. It comes before the synthesis step, which needs to see the round it closes.
  advance(actor_id);
  attach_round_synthesis(answer);
  answer["sessionEnded"] = consensus_now_;
  // Read once and cleared, so only the answer that brought the consensus reports it.
  consensus_now_ = false;
  touch();
  return answer;
}

json Session::round_synthesis(const json& body) {
  std::string text = need_string(body, "evaluationText");
  auto round = need_count(body, "roundNumber");
  // Paused and ended sessions are accepted: evaluate can ask for a synthesis in the same answer
  // that reports the end, and the text then arrives afterwards.
  if (status_ == "idle") fail(409, "Session has not started");
  const Actor* synth = synthesis_actor();
  add_entry("round_evaluation", synth ? synth->id : "moderator", text)["round"] = round;
  audit("moderator_directive", "Round " + std::to_string(round) + " synthesis", synth ? synth->id : "");
  // The marker in a synthesis is enough by itself, without the voters' signals. The test uses the
  // round number sent in the body, so with a minimum of 3 a synthesis of round 2 ends nothing.
  bool ends =
      status_ == "running" && mentions_consensus(text) && round >= min_rounds_consensus_ && !require_human_termination_;
  if (ends) {
    objective_met_ = true;
    // The synthesis that ended the session serves as its closing word, so end() will not ask for
    // another. Consensus among the voters leaves closing_ alone, and there end() still asks.
    closing_ = Closing::Skipped;
    finish("consensus_termination");
  }
  touch();
  return {{"sessionEnded", ends}};
}

json Session::end(const json& body) {
  std::string reason = need_string(body, "reason");
  bool skip = opt_bool(body, "skipClosingSynthesis", false);
  // Has no effect if the session has already ended, so the reason in the answer is the first one
  // and may differ from the one sent.
  finish(reason);
  json answer = {{"closingSynthesisNeeded", false}, {"reason", end_reason_}};
  if (skip) {
    // A synthesis that has been posted stays Done; skipping must not open the way for a second
    // one.
    if (closing_ != Closing::Done) closing_ = Closing::Skipped;
  } else if (closing_ == Closing::None || closing_ == Closing::Offered) {
    // Offered again on a repeated call until the text is posted, so a client that lost the first
    // answer can simply ask once more.
    answer.update(synthesis_fields("closingSynthesis",
                                   "The session has ended (" + end_reason_ +
                                       "). Write the closing synthesis: the outcome against each success criterion, "
                                       "the agreements reached and what remains unresolved."));
    if (answer["closingSynthesisNeeded"] == true) closing_ = Closing::Offered;
  }
  touch();
  return answer;
}

void Session::closing_synthesis(const json& body) {
  std::string text = need_string(body, "synthesisText");
  if (status_ != "ended") fail(409, "Session has not ended");
  // Posting needs no earlier offer and works after a skip too, but it works once.
  if (closing_ == Closing::Done) fail(409, "Closing synthesis already posted");
  const Actor* synth = synthesis_actor();
  add_entry("moderator_directive", synth ? synth->id : "moderator", text)["closingSynthesis"] = true;
  audit("moderator_directive", "Closing synthesis", synth ? synth->id : "");
  closing_ = Closing::Done;
  touch();
}

void Session::pause() {
  require_running();
  status_ = "paused";
  note("Session paused.", "status_change", "Session paused");
}

void Session::resume() {
  if (status_ != "paused") fail(409, "Session is not paused");
  status_ = "running";
  note("Session resumed.", "status_change", "Session resumed");
}

// --- moderator and participants -------------------------------------------

json Session::moderator_command(const json& body) {
  std::string actor_id = need_string(body, "actorId");
  std::string command = need_string(body, "command");
  require_open();
  touch();
  // Tests whether the command starts with "status", so " Status please" matches. The request goes
  // to the audit log and not into the pool, which keeps it out of later prompts.
  if (lower(trim(command)).rfind("status", 0) == 0) {
    audit("moderator_intervention", "Status requested", actor_id);
    json answer = synthesis_fields("synthesis",
                                   "Summarise the status of the deliberation for the participants: "
                                   "positions, agreements and open questions.");
    if (const Actor* synth = synthesis_actor(); synth && answer["synthesisNeeded"] == true)
      answer["synthesisActorId"] = synth->id;
    return answer;
  }
  add_entry("moderator_directive", actor_id, command);
  audit("moderator_directive", command, actor_id);
  return {{"synthesisNeeded", false}};
}

// Files text sent by a participant. The kind of entry depends on three tests in order: an open
// inquiry to the actor, then the moderator role, then an ordinary contribution.
void Session::contribute(const json& body) {
  std::string actor_id = need_string(body, "actorId");
  std::string text = need_string(body, "text");
  require_open();
  Actor& a = need_actor(actor_id);
  auto inquiry =
      std::find_if(inquiries_.begin(), inquiries_.end(), [&](const Inquiry& q) { return q.target_id == actor_id; });
  if (inquiry != inquiries_.end()) {
    // One text settles one inquiry, the oldest; an actor with two open needs two replies. A
    // clarification does not use up the actor's turn.
    inquiries_.erase(inquiry);
    add_entry("clarification", actor_id, text);
    audit("contribution_submitted", name_of(actor_id) + " answered an inquiry", actor_id);
  } else if (a.role == "moderator") {
    add_entry("moderator_directive", actor_id, text);
    audit("moderator_directive", text, actor_id);
  } else {
    add_entry("contribution", actor_id, text)["veskResult"] = {{"certificate", "FIXED_POINT"}};
    audit("contribution_submitted", name_of(actor_id), actor_id);
    if (mentions_consensus(text)) signals_[round_].insert(actor_id);
    const Actor* p = pending();
    // Only a person whose turn it is uses it up. Text sent out of turn is recorded, and its signal
    // counts for the current round, but the order of speakers does not change. The signal is filed
    // first, as the round may close here.
    if (status_ == "running" && p && p->id == actor_id && is_human(a)) advance(actor_id);
  }
  touch();
}

// Records nothing: it only builds the prompt, and the reply comes back through contribute, which
// matches it to the open inquiry.
json Session::clarification_context(const json& body) {
  std::string target_id = need_string(body, "targetActorId");
  std::string question = need_string(body, "question");
  std::string asking = need_string(body, "askingActorName");
  require_open();
  const Actor& target = need_actor(target_id);
  if (is_human(target)) fail(409, "A human participant answers in the transcript");
  return {{"actorProvider", target.provider},
          {"actorModel", target.model},
          {"context", context_for(target, asking + " asks you: " + question + " Answer briefly.")}};
}

void Session::moderator_close() {
  require_open();
  // Set before ending so that a later end() asks for no closing synthesis.
  closing_ = Closing::Skipped;
  audit("moderator_intervention", "Session closed by the moderator");
  finish("moderator_close");
  touch();
}

// Leaves a trace only; signals, rounds and status stay as they are.
void Session::announce_convergence() {
  require_running();
  note("The moderator announced convergence.", "moderator_intervention", "Convergence announced");
}

void Session::request_vote() {
  require_running();
  // Changes the prompts, not the counting: context_for mentions the vote until the round closes.
  vote_requested_ = true;
  note("The moderator called a consensus vote.", "moderator_intervention", "Consensus vote requested");
}

void Session::issue_synthesis() {
  require_running();
  // A finished round still waiting for its synthesis goes first. The request travels with the next
  // evaluate that ends a turn.
  if (synthesis_due_ == 0) synthesis_due_ = round_;
  note("The moderator asked for a synthesis.", "moderator_intervention", "Synthesis requested");
}

void Session::roberts_action(const json& body) {
  std::string action = need_string(body, "action");
  std::string actor_id = need_string(body, "actorId");
  static const std::set<std::string> known = {
      "motion", "second", "vote_aye", "vote_nay", "point_of_order", "point_of_information", "motion_to_adjourn"};
  // Answers 400 for an action that does not exist before the 409 for rules that are switched off.
  if (!known.count(action)) fail(400, "Unknown action: " + action);
  if (!roberts_enabled_) fail(409, "Robert's Rules are not enabled for this session");
  require_running();
  std::string who = name_of(actor_id);
  std::string event;
  if (action == "motion" || action == "motion_to_adjourn") {
    // One motion at a time: it must be seconded and then voted on before another can be moved.
    if (motion_) fail(409, "A motion is already pending");
    motion_ = std::make_unique<Motion>(Motion{action == "motion" ? "main" : "adjourn", actor_id});
    event = who + (action == "motion" ? " moved a motion." : " moved to adjourn.");
  } else if (action == "second") {
    if (!motion_ || motion_->seconded) fail(409, "No motion awaits a second");
    motion_->seconded = true;
    event = who + " seconded the motion.";
  } else if (action == "vote_aye" || action == "vote_nay") {
    if (!motion_ || !motion_->seconded) fail(409, "No seconded motion is before the session");
    // The chair's vote decides: a stand-in has no floor of voters to poll.
    bool carried = action == "vote_aye";
    // Copied before the reset, which destroys the motion. Carried or failed, the floor is free for
    // a new one.
    std::string kind = motion_->kind;
    motion_.reset();
    event = std::string("The motion ") + (carried ? "carried." : "failed.");
    if (carried && kind == "adjourn") {
      // Written before finish so that the transcript shows the vote ahead of the end of the
      // session. The return keeps the shared note below from repeating it.
      note(event, "moderator_intervention", "Robert's Rules: " + action, actor_id);
      closing_ = Closing::Skipped;
      finish("adjourned");
      return;
    }
  } else {
    event = who + (action == "point_of_order" ? " raised a point of order." : " raised a point of information.");
  }
  note(event, "moderator_intervention", "Robert's Rules: " + action, actor_id);
}

// Counts a failed provider call and chooses between three outcomes: pause the session, end it, or
// move on without this answer.
json Session::provider_failure(const json& body) {
  std::string actor_id = need_string(body, "actorId");
  std::string message = need_string(body, "errorMessage");
  require_open();
  Actor& a = need_actor(actor_id);
  json answer = {{"sessionPaused", false},
                 {"sessionEnded", false},
                 {"actorEjected", false},
                 {"actorName", name_of(actor_id)},
                 {"maxFailures", kMaxFailures}};
  ++a.failures;
  answer["failureCount"] = a.failures;
  audit(
      "provider_retry",
      name_of(actor_id) + ": " + message + " (" + std::to_string(a.failures) + "/" + std::to_string(kMaxFailures) + ")",
      actor_id);
  touch();
  // Pauses instead of ejecting, so that the key or model can be put right and the session resumed.
  // The actor keeps its turn. If the session is already paused, nothing more is written, yet the
  // answer still says paused.
  if (non_retriable(message)) {
    if (status_ == "running") {
      status_ = "paused";
      add_entry("session_event", "system", name_of(actor_id) + ": provider refused the key or model. Session paused.");
      audit("status_change", "Session paused after a non-retriable provider error", actor_id);
    }
    answer["sessionPaused"] = true;
    return answer;
  }
  if (a.failures >= kMaxFailures) {
    // From here speaks() is false for the actor, so it no longer counts as a voter and its signals
    // drop out.
    a.ejected = true;
    answer["actorEjected"] = true;
    deadlock_ = true;
    add_entry("session_event", "system",
              name_of(actor_id) + " removed after " + std::to_string(a.failures) + " consecutive provider failures.");
    audit("auto_mute", name_of(actor_id) + " removed", actor_id);
  }
  bool llm_left =
      std::any_of(actors_.begin(), actors_.end(), [&](const Actor& x) { return speaks(x) && !is_human(x); });
  // People alone do not keep a session going: once no LLM actor can speak it ends, whether or not
  // this failure caused the ejection.
  if (!llm_left) {
    finish("all_actors_failed");
    answer["sessionEnded"] = true;
    return answer;
  }
  const Actor* p = pending();
  // A failure below the limit costs the pending actor its turn in this round. An ejected actor can
  // no longer be pending, so the other branch closes the round if it was the last one due.
  if (status_ == "running" && p && p->id == actor_id)
    advance(actor_id);
  else
    close_round_if_done();
  return answer;
}

void Session::set_actor_status(const std::string& actor_id, const json& body) {
  std::string status = need_string(body, "status");
  if (status != "active" && status != "muted" && status != "deafened") fail(400, "Unknown status: " + status);
  Actor& a = need_actor(actor_id);
  if (a.status == status) return;
  // Logged before the change, while the old status can still be read.
  audit("status_change", name_of(actor_id) + ": " + a.status + " -> " + status, actor_id);
  a.status = status;
  // Muting the last actor still due completes the round. An actor made active again gets a turn in
  // the current round if it has not spoken yet.
  close_round_if_done();
  touch();
}

// --- the set of sessions ---------------------------------------------------

Session& Sessions::create(const json& body) {
  auto config = body.find("config");
  if (config == body.end() || !config->is_object()) fail(400, "Session config is missing");
  auto keys = body.find("apiKeys");
  // Absent or an empty object is accepted; null, a list or an object with members is refused.
  if (keys != body.end() && !(keys->is_object() && keys->empty()))
    fail(400, "Provider keys must not be sent to the session service");
  // Called for its check alone: a missing userId is a 400, and the value is not kept.
  need_string(body, "userId");
  auto objective = config->find("objective");
  if (objective == config->end() || !objective->is_object() || !objective->contains("statement") ||
      !(*objective)["statement"].is_string())
    fail(400, "Session config needs an objective statement");
  auto actors = config->find("actors");
  if (actors == config->end() || !actors->is_array() || actors->size() < 2)
    fail(400, "Session config needs at least two actors");
  std::set<std::string> ids;
  for (const auto& a : *actors) {
    if (!a.is_object() || !a.contains("id") || !a["id"].is_string() || a["id"].get<std::string>().empty())
      fail(400, "Every one of the session config's actors needs an id");
    // Lookups return the first actor with an id, so a second one with the same id could not be
    // reached and would share its signals and turns.
    if (!ids.insert(a["id"].get<std::string>()).second) fail(400, "Session config names two actors with one id");
    if (a.contains("apiKey")) fail(400, "Provider keys must not be sent to the session service");
  }
  char id[32];
  // Padded to six digits: 42 gives "sess-000042". Larger numbers grow longer and still fit the
  // buffer.
  std::snprintf(id, sizeof id, "sess-%06llu", static_cast<unsigned long long>(++counter_));
  // Builds the session in place under its id. By now every member the constructor reads with at()
  // has been checked.
  return sessions_.try_emplace(id, id, *config).first->second;
}

Session& Sessions::get(const std::string& id) {
  auto it = sessions_.find(id);
  if (it == sessions_.end()) fail(404, "Session not found");
  return it->second;
}

json Sessions::list() const {
  std::vector<const Session*> order;
  for (const auto& [id, s] : sessions_) order.push_back(&s);
  // Latest change first. The sequence numbers are unique, so there are no ties to settle; sorting
  // pointers avoids copying whole sessions.
  std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->updated_seq() > b->updated_seq(); });
  json items = json::array();
  for (auto* s : order) items.push_back(s->list_item());
  return {{"sessions", items}};
}

}  // namespace standins
