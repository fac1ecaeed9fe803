/*
 * Keeps turn-based deliberations in memory, one Session object per id, with Sessions as the owner
 * that creates them and hands out references. A Session takes requests as JSON through its public
 * methods. The const ones (state, list_item, document) cannot change its plain members, while the
 * others may move the same private state on: status, round, actors, pending motion, pool and audit
 * arrays. No member here is a lock, so calls that share a Session or the map need to be serialized
 * by the caller.
 */
#pragma once

#include "common.hpp"
#include "documents.hpp"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace standins {

// The hosted deliberation of one session: whose turn it is, the prompts, the
// evaluation, the transcript and the audit log. Every operation either answers
// or throws HttpError, as the real service would refuse a request.
class Session {
 public:
  Session(std::string id, const json& config);

  // Refers to the member itself, so it must not outlive the Session, for example across
  // Sessions::clear().
  const std::string& id() const { return id_; }
  std::uint64_t updated_seq() const { return updated_seq_; }

  json state() const;
  json list_item() const;
  Document document() const;

  json next_turn();
  json evaluate(const json& body);
  json round_synthesis(const json& body);
  json end(const json& body);
  void closing_synthesis(const json& body);
  void pause();
  void resume();
  json moderator_command(const json& body);
  void contribute(const json& body);
  json clarification_context(const json& body);
  void moderator_close();
  void announce_convergence();
  void request_vote();
  void issue_synthesis();
  void roberts_action(const json& body);
  json provider_failure(const json& body);
  void set_actor_status(const std::string& actor_id, const json& body);

 private:
  struct Actor {
    std::string id, name, provider, model, role, status, system_prompt;
    bool voting = true;
    bool ejected = false;
    int failures = 0;
  };
  struct Inquiry {
    std::string target_id, question;
  };
  struct Motion {
    std::string kind, mover;
    bool seconded = false;
  };
  enum class Closing { None, Offered, Done, Skipped };

  static constexpr int kMaxFailures = 3;

  Actor* find(const std::string& actor_id);
  const Actor* find(const std::string& actor_id) const;
  // A reference cannot express "not found" as the pointer from find can, so this call either
  // yields an actor or does not return normally.
  Actor& need_actor(const std::string& actor_id);
  std::string name_of(const std::string& actor_id) const;
  bool speaks(const Actor& a) const;
  // The match is exact and case-sensitive: "Human" would not count.
  bool is_human(const Actor& a) const { return a.provider == "human"; }
  const Actor* pending() const;
  const Actor* synthesis_actor() const;
  int voters() const;
  int signals_in(int round) const;
  int gate_round() const;
  bool contributions_exist() const;

  void require_running() const;
  void require_open() const;
  void touch();
  json& add_entry(const std::string& type, const std::string& actor_id, const std::string& content);
  void audit(const std::string& event, const std::string& detail, const std::string& actor_id = "");
  // A session event in the transcript with its audit record.
  void note(const std::string& text, const std::string& event, const std::string& detail,
            const std::string& actor_id = "");
  void advance(const std::string& actor_id);
  void close_round_if_done();
  void finish(const std::string& reason);
  void attach_round_synthesis(json& answer);

  json context_for(const Actor& a, const std::string& instruction) const;
  json synthesis_fields(const std::string& prefix, const std::string& instruction) const;

  std::string id_;
  json config_;
  // Pointers and references to elements of this vector dangle once it reallocates or is cleared.
  std::vector<Actor> actors_;
  std::string statement_;
  std::vector<std::string> criteria_, ground_rules_;
  // These numbers, and the flags and threshold below, have no default initializer, so the
  // constructor must set each one before it is read.
  int max_rounds_, min_rounds_consensus_, max_retries_, max_inquiries_;
  std::string inquiry_mode_;
  bool require_human_termination_, roberts_enabled_, bypass_gate_;
  double threshold_;

  std::string status_ = "running";
  std::string end_reason_;
  bool objective_met_ = false;
  int round_ = 1;
  std::set<std::string> spoken_;
  // Sets ignore duplicates, so inserting the same id twice under one key still counts once.
  std::map<int, std::set<std::string>> signals_;
  std::string announced_;
  int announced_round_ = 0;
  int retries_ = 0;
  int synthesis_due_ = 0;
  bool consensus_now_ = false;
  bool vote_requested_ = false;
  bool deadlock_ = false;
  Closing closing_ = Closing::None;
  std::vector<Inquiry> inquiries_;
  // Null until a motion is set, and room for one at a time. The unique_ptr also makes Session
  // non-copyable.
  std::unique_ptr<Motion> motion_;

  json pool_ = json::array();
  json audit_ = json::array();
  std::uint64_t next_entry_ = 1;
  std::string created_at_, updated_at_;
  std::uint64_t updated_seq_ = 0;
};

class Sessions {
 public:
  // Checks the creation body and starts a running session.
  Session& create(const json& body);
  Session& get(const std::string& id);
  json list() const;
  void clear() { sessions_.clear(); }

 private:
  // Map nodes stay put, so a Session& survives later insertions but not clear(). Session has no
  // default constructor, which rules out operator[]. Keys sort as strings: "10" comes before "9".
  std::map<std::string, Session> sessions_;
  std::uint64_t counter_ = 0;  // survives clear(), so an old id never names a new session
};

}  // namespace standins
