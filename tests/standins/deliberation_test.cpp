/*
 * Drives the deliberation session API over HTTP and checks the replies, the turn order and the
 * stored state. A test creates a session and keeps only its id, then posts operations against it;
 * next-turn names the speaker, and evaluate-contribution or provider-failure reports how that turn
 * went. The full run sends each returned context through llm to the matching provider route and
 * posts the reply back, while the other tests mostly use evaluate with fixed text and no model
 * call. Order matters throughout, since a post that doesn't fit the session's status or current
 * speaker is refused with 409.
 */
#include "documents.hpp"
#include "fixture.hpp"

namespace standins::testing {
namespace {

// Only the moderator is built without a vote. An observer still carries isVotingMember true, so a
// test that expects an observer to get no turn relies on the role and not on this flag.
json actor(const std::string& id, const std::string& name, const std::string& provider, const std::string& role,
           const std::string& model = "m-1") {
  return {{"id", id},
          {"name", name},
          {"provider", provider},
          {"model", model},
          {"role", role},
          {"status", "active"},
          {"isVotingMember", role != "moderator"}};
}

// Keys in extra are merged into config last, so they add options such as maxRounds and would
// replace objective or actors if they used those names. They never reach the top level beside
// apiKeys and userId.
json create_body(json actors, json extra = json::object()) {
  json config = {{"objective",
                  {{"statement", "Decide whether the archive moves to object storage before the audit"},
                   {"successCriteria", {"A decision with a named owner and a date"}}}},
                 {"actors", std::move(actors)}};
  config.update(extra);
  return {{"config", config}, {"apiKeys", json::object()}, {"userId", "desktop-user"}};
}

// Brings the providers' differing usage fields down to one shape, so the caller can copy the
// counts into the tokenCount object that evaluate-contribution requires.
struct LlmResult {
  std::string text;
  long prompt, completion, total;
};

class DeliberationTest : public StandinsTest {
 protected:
  // The reply's sessionId is converted straight to a string; if the field is absent the JSON
  // library throws, and the test stops here instead of going on with an empty id.
  std::string create(json actors, json extra = json::object()) {
    return ok("/api/session/create", create_body(std::move(actors), std::move(extra)))["sessionId"];
  }
  // Operations such as pause, resume and next-turn carry no data, hence the JSON null as default
  // body.
  json session(const std::string& id, const std::string& op, const json& body = nullptr) {
    return ok("/api/session/" + id + "/" + op, body);
  }
  json state(const std::string& id) { return get("/api/session/" + id + "/state").body(); }
  // Stands for a finished turn without calling a model. The counts and the duration are fixed but
  // must be present, because the endpoint answers 400 when they are left out. The text alone
  // steers the outcome: blank text fails, and a [CONSENSUS] mark signals agreement.
  json evaluate(const std::string& id, const std::string& actor_id, const std::string& text) {
    return session(id, "evaluate-contribution",
                   {{"actorId", actor_id},
                    {"contributionText", text},
                    {"tokenCount", {{"prompt", 10}, {"completion", 5}, {"total", 15}}},
                    {"durationMs", 42}});
  }

  // What the client does with an LlmContext: the provider's own wire format.
  LlmResult llm(const std::string& provider, const std::string& model, const json& context) {
    // context is const here, so operator[] cannot add a missing key; systemPrompt and messages
    // must both exist before this is called. A human turn has no context and must not be passed
    // in.
    const std::string system = context["systemPrompt"];
    json messages = context["messages"];
    if (provider == "claude") {
      // Anthropic's messages take the system prompt in a separate field, so system entries inside
      // the transcript are relabelled as user. messages is a copy, and the caller's context stays
      // as it was.
      for (auto& m : messages)
        if (m["role"] == "system") m["role"] = "user";
      json a = ok("/anthropic/v1/messages",
                  {{"model", model}, {"max_tokens", 4096}, {"system", system}, {"messages", messages}},
                  {{"x-api-key", "local-claude-key"}, {"anthropic-version", "2023-06-01"}});
      // Anthropic reports input and output tokens but no total, so the total is their sum.
      long p = a["usage"]["input_tokens"], c = a["usage"]["output_tokens"];
      return {a["content"][0]["text"], p, c, p + c};
    }
    if (provider == "gemini") {
      json contents = json::array();
      // Gemini calls the assistant role "model"; every other role, system included, is sent as
      // user. The nested braces matter: the inner pair makes an object with one text field and the
      // outer one wraps it in the array that parts has to be.
      for (const auto& m : messages)
        contents.push_back(
            {{"role", m["role"] == "assistant" ? "model" : "user"}, {"parts", {{{"text", m["content"]}}}}});
      // The model name belongs to the path and not to the body, which is why the request count at
      // the end of the scripted session can match on the path alone.
      json a = ok("/gemini/v1beta/models/" + model + ":generateContent",
                  {{"contents", contents}, {"systemInstruction", {{"parts", {{{"text", system}}}}}}},
                  {{"x-goog-api-key", "local-gemini-key"}});
      const json& u = a["usageMetadata"];
      return {a["candidates"][0]["content"]["parts"][0]["text"], u["promptTokenCount"], u["candidatesTokenCount"],
              u["totalTokenCount"]};
    }
    // These five share the OpenAI chat format and differ only in path and key. A provider outside
    // the table, such as "human", makes paths.at throw std::out_of_range.
    const std::map<std::string, std::string> paths = {{"openai", "/openai/v1/chat/completions"},
                                                      {"xai", "/xai/v1/chat/completions"},
                                                      {"groq", "/groq/openai/v1/chat/completions"},
                                                      {"mistral", "/mistral/v1/chat/completions"},
                                                      {"perplexity", "/perplexity/chat/completions"}};
    // This format has no separate system field, so the prompt has to go in as the first message,
    // ahead of the transcript.
    messages.insert(messages.begin(), json{{"role", "system"}, {"content", system}});
    json a =
        ok(paths.at(provider), {{"model", model}, {"max_tokens", 4096}, {"temperature", 0.7}, {"messages", messages}},
           bearer("local-" + provider + "-key"));
    const json& u = a["usage"];
    return {a["choices"][0]["message"]["content"], u["prompt_tokens"], u["completion_tokens"], u["total_tokens"]};
  }

  // Copies the matching entries in pool order, so index 1 is the second of its type and back() the
  // last. Being copies, they outlive a temporary passed as st, as in entries(state(id),
  // "injection").
  static std::vector<json> entries(const json& st, const std::string& type) {
    std::vector<json> out;
    for (const auto& e : st["pool"])
      if (e["type"] == type) out.push_back(e);
    return out;
  }
};

// Three speakers over two rounds make six turns, with a moderator synthesis after the third and
// the sixth; the seventh next-turn reports that the session is done.
TEST_F(DeliberationTest, ScriptedSessionRunsFromCreationThroughRoundSynthesesToTheClosingSynthesis) {
  std::string id = create(
      {actor("mod", "Mod", "claude", "moderator", "claude-sonnet-4-6"),
       actor("a", "Alice", "openai", "deliberator", "gpt-4o"), actor("b", "Bob", "gemini", "critic", "gemini-2.5-pro"),
       actor("c", "Cyd", "mistral", "deliberator", "mistral-large-latest")},
      {{"maxRounds", 2}});
  json st = state(id);
  EXPECT_EQ(st["status"], "running");
  // The moderator is first in the actor list but takes no regular turn, so Alice opens the round.
  EXPECT_EQ(st["currentTurn"]["actorName"], "Alice");
  EXPECT_EQ(st["maxRounds"], 2);

  std::vector<std::string> speakers;
  std::vector<long> syntheses;
  json turn;
  // Seven passes are enough. The limit keeps a server that never reports done from hanging the
  // test; the comparison with the expected final turn would then fail.
  for (int guard = 0; guard < 20; ++guard) {
    turn = session(id, "next-turn");
    // On a mutable json a missing key reads as null, which differs from true, so an ordinary turn
    // without "done" goes on.
    if (turn["done"] == true) break;
    ASSERT_FALSE(turn["isHuman"].get<bool>());
    std::string name = turn["actorName"];
    speakers.push_back(name);
    const json& messages = turn["context"]["messages"];
    EXPECT_EQ(messages.back()["role"], "user");
    // The current name is already in the list, so a size of 4 is Alice's second turn, the first at
    // which any actor has an earlier contribution to hear.
    if (speakers.size() > 3) {
      // From the second round on, an actor hears its own earlier contribution as the assistant.
      EXPECT_TRUE(
          std::any_of(messages.begin(), messages.end(), [](const json& m) { return m["role"] == "assistant"; }));
    }

    LlmResult r = llm(turn["actorProvider"], turn["actorModel"], turn["context"]);
    // rfind with position 0 is a starts-with test. The reply must open with this actor's own
    // persona line, which ties it to the context handed out for this turn.
    EXPECT_EQ(r.text.rfind("You are " + name + ", the ", 0), 0u) << r.text;
    json ev = session(id, "evaluate-contribution",
                      {{"actorId", turn["actorId"]},
                       {"contributionText", r.text},
                       {"tokenCount", {{"prompt", r.prompt}, {"completion", r.completion}, {"total", r.total}}},
                       {"durationMs", 7}});
    EXPECT_TRUE(ev["passed"].get<bool>());
    // This holds for the sixth contribution too: running out of rounds doesn't show here but in
    // the answer to the following next-turn.
    EXPECT_FALSE(ev["sessionEnded"].get<bool>());
    if (ev["roundSynthesisNeeded"] == true) {
      EXPECT_EQ(ev["roundSynthesisActorProvider"], "claude");
      LlmResult s = llm(ev["roundSynthesisActorProvider"], ev["roundSynthesisActorModel"], ev["roundSynthesisContext"]);
      EXPECT_EQ(s.text.rfind("You are Mod, the moderator", 0), 0u) << s.text;
      // The round number goes back unchanged with the synthesis, so the server is told which round
      // the text belongs to.
      long round = ev["roundSynthesisRound"];
      syntheses.push_back(round);
      EXPECT_FALSE(session(id, "round-synthesis", {{"evaluationText", s.text}, {"roundNumber", round}})["sessionEnded"]
                       .get<bool>());
    }
  }
  // Whole objects are compared, so an extra field in the final answer would fail as well.
  EXPECT_EQ(turn, json({{"done", true}, {"reason", "max_rounds"}}));
  EXPECT_EQ(speakers, (std::vector<std::string>{"Alice", "Bob", "Cyd", "Alice", "Bob", "Cyd"}));
  EXPECT_EQ(syntheses, (std::vector<long>{1, 2}));

  // Ending is a two-step exchange: end hands out the context for a closing synthesis, and the text
  // made from it is posted separately. A repeated end must then ask for nothing.
  json end = session(id, "end", {{"reason", "max_rounds"}, {"skipClosingSynthesis", false}});
  ASSERT_TRUE(end["closingSynthesisNeeded"].get<bool>());
  EXPECT_EQ(end["reason"], "max_rounds");
  LlmResult closing =
      llm(end["closingSynthesisActorProvider"], end["closingSynthesisActorModel"], end["closingSynthesisContext"]);
  session(id, "closing-synthesis", {{"synthesisText", closing.text}});
  EXPECT_FALSE(session(id, "end", {{"reason", "max_rounds"}})["closingSynthesisNeeded"].get<bool>()) << "only once";

  st = state(id);
  EXPECT_EQ(st["status"], "ended");
  EXPECT_FALSE(st.contains("currentTurn"));
  auto contributions = entries(st, "contribution");
  ASSERT_EQ(contributions.size(), 6u);
  // Bob speaks second in round 1, so index 1 is his. The duration of 7 checked below is the value
  // posted in the loop.
  EXPECT_EQ(contributions[1]["actorId"], "b");
  EXPECT_EQ(contributions[1]["veskResult"]["certificate"], "FIXED_POINT");
  EXPECT_EQ(contributions[1]["durationMs"], 7);
  EXPECT_GT(contributions[1]["tokenCount"]["total"].get<long>(), 0);
  EXPECT_EQ(entries(st, "round_evaluation").size(), 2u);
  EXPECT_EQ(entries(st, "moderator_directive").back()["content"], closing.text);
  EXPECT_EQ(st["summary"]["outcome"], "BEST_AVAILABLE");
  EXPECT_EQ(st["summary"]["roundsCompleted"], 2);
  // The four participants include the moderator, though only three actors took turns.
  EXPECT_EQ(st["summary"]["participants"].size(), 4u);
  EXPECT_EQ(st["summary"]["pool"], st["pool"]);
  EXPECT_EQ(st["auditLog"].front()["event"], "session_start");

  // Every LLM call went to its own provider: three to Anthropic (two rounds and the close).
  int anthropic = 0, gemini = 0;
  for (const auto& r : requests()) {
    anthropic += r["path"] == "/anthropic/v1/messages";
    gemini += r["path"] == "/gemini/v1beta/models/gemini-2.5-pro:generateContent";
  }
  EXPECT_EQ(anthropic, 3);
  // Bob is the only Gemini actor and speaks once in each of the two rounds.
  EXPECT_EQ(gemini, 2);
}

// Uses the same actors in two sessions: in the first the agreement of both voters must not end the
// session, in the second it must.
TEST_F(DeliberationTest, ConsensusEndsTheSessionOnceEveryVoterSignalsAfterTheMinimumRounds) {
  json actors = {actor("mod", "Mod", "claude", "moderator"), actor("a", "Alice", "openai", "deliberator"),
                 actor("b", "Bob", "openai", "critic")};
  std::string held = create(actors, {{"minRoundsBeforeConsensus", 1}, {"requireHumanTermination", true}});
  evaluate(held, "a", "I agree [CONSENSUS]");
  EXPECT_FALSE(evaluate(held, "b", "Agreed [CONSENSUS]")["sessionEnded"].get<bool>()) << "only a human may end it";
  EXPECT_EQ(state(held)["status"], "running");

  std::string id = create(actors, {{"minRoundsBeforeConsensus", 1}});
  evaluate(id, "a", "I agree [CONSENSUS]");
  json st = state(id);
  // One of two voters has signalled, and 1 / 2 is 0.5; the moderator is not counted, or the value
  // would be 1 / 3.
  EXPECT_EQ(st["gateDisplay"]["aggregateConfidence"], 0.5);
  EXPECT_EQ(st["gateDisplay"]["convergenceSignal"], "converging");
  EXPECT_EQ(st["moderatorPanel"]["type"], "convergence");
  EXPECT_TRUE(st["moderatorPanel"]["visible"].get<bool>());

  // Bob's signal completes both the consensus and round 1, so one reply announces the end and
  // still asks for a round synthesis.
  json ev = evaluate(id, "b", "Agreed [CONSENSUS]");
  EXPECT_TRUE(ev["sessionEnded"].get<bool>());
  EXPECT_TRUE(ev["roundSynthesisNeeded"].get<bool>());
  // The client runs the round synthesis first, then ends with the consensus reason.
  EXPECT_FALSE(session(id, "round-synthesis", {{"evaluationText", "Both agree."}, {"roundNumber", 1}})["sessionEnded"]
                   .get<bool>());
  // The session has already been reported as ended, yet end must still offer the closing synthesis
  // for this reason.
  json end = session(id, "end", {{"reason", "consensus_termination"}});
  EXPECT_TRUE(end["closingSynthesisNeeded"].get<bool>());

  st = state(id);
  EXPECT_EQ(st["status"], "ended");
  EXPECT_EQ(st["endReason"], "consensus_termination");
  EXPECT_TRUE(st["summary"]["objective"]["met"].get<bool>());
  EXPECT_EQ(st["summary"]["outcome"], "MET");
  EXPECT_TRUE(st["gateDisplay"]["allActorsSignaled"].get<bool>());
  EXPECT_EQ(st["gateDisplay"]["projectedOutcome"], "MET");
  // Asking for a turn after the end is not an error; the answer repeats the stored end reason.
  EXPECT_EQ(session(id, "next-turn"), json({{"done", true}, {"reason", "consensus_termination"}}));
}

// With maxInjectionRetries at 1, the first blank text gives Alice another try and the second
// passes the turn to Bob.
TEST_F(DeliberationTest, EmptyContributionIsRetriedWithAnInjectionUntilTheCeiling) {
  std::string id = create({actor("mod", "Mod", "claude", "moderator"), actor("a", "Alice", "openai", "deliberator"),
                           actor("b", "Bob", "openai", "critic")},
                          {{"maxInjectionRetries", 1}});
  // Two spaces count as empty, so text is judged by its content and not by its length.
  json ev = evaluate(id, "a", "  ");
  EXPECT_FALSE(ev["passed"].get<bool>());
  EXPECT_TRUE(ev["injection"].get<bool>());
  EXPECT_TRUE(ev["finding"].is_string());
  EXPECT_EQ(session(id, "next-turn")["actorId"], "a") << "the retry is Alice's again";
  EXPECT_EQ(entries(state(id), "injection").size(), 1u);

  json ceiling = evaluate(id, "a", "");
  EXPECT_FALSE(ceiling["passed"].get<bool>());
  EXPECT_FALSE(ceiling["injection"].get<bool>()) << "no further retry past the ceiling";
  EXPECT_EQ(session(id, "next-turn")["actorId"], "b");
  EXPECT_EQ(state(id)["moderatorPanel"]["type"], "deadlock");

  // A new session is needed because Alice has used up her only retry in the first one.
  std::string second = create({actor("mod", "Mod", "claude", "moderator"), actor("a", "Alice", "openai", "deliberator"),
                               actor("b", "Bob", "openai", "critic")});
  evaluate(second, "a", "");
  evaluate(second, "a", "Now with substance");
  // The first stored contribution already has retry index 1, so the blank attempt left no
  // contribution entry of its own.
  EXPECT_EQ(entries(state(second), "contribution")[0]["retryIndex"], 1);

  // Alice's successful retry made it Bob's turn. The body is complete, so the 409 can only come
  // from the turn order.
  EXPECT_EQ(post("/api/session/" + second + "/evaluate-contribution",
                 {{"actorId", "a"},
                  {"contributionText", "out of turn"},
                  {"tokenCount", {{"prompt", 1}, {"completion", 1}, {"total", 2}}},
                  {"durationMs", 1}})
                .status,
            409);
  // Bob is the current speaker here, which leaves the missing fields as the reason for the
  // refusal.
  EXPECT_EQ(
      post("/api/session/" + second + "/evaluate-contribution", {{"actorId", "b"}, {"contributionText", "x"}}).status,
      400)
      << "tokenCount and durationMs are required";
}

// Follows the per-actor failure counts: Alice is ejected at three, Bob's count is reset by a
// success, and the session ends when Bob, the last speaker left, reaches three too.
TEST_F(DeliberationTest, ProviderFailuresAreCountedEjectPauseAndFinallyEndTheSession) {
  std::string id = create({actor("mod", "Mod", "claude", "moderator"), actor("a", "Alice", "openai", "deliberator"),
                           actor("b", "Bob", "gemini", "critic")});
  // Asks for the turn first, so each reported failure also checks that the previous one moved the
  // turn on, or kept it, as expected.
  auto fail_turn = [&](const std::string& actor_id, const std::string& message) {
    EXPECT_EQ(session(id, "next-turn")["actorId"], actor_id);
    return session(id, "provider-failure", {{"actorId", actor_id}, {"errorMessage", message}});
  };
  json first = fail_turn("a", "LLM provider rejected request");
  EXPECT_EQ(first, json({{"sessionPaused", false},
                         {"sessionEnded", false},
                         {"actorEjected", false},
                         {"actorName", "Alice"},
                         {"failureCount", 1},
                         {"maxFailures", 3}}));
  fail_turn("b", "LLM provider rejected request");  // round 1 ends; both have one failure
  EXPECT_EQ(fail_turn("a", "Unable to reach LLM provider.")["failureCount"], 2);
  evaluate(id, "b", "Bob recovers");  // a success resets Bob's count
  // Alice has failed in rounds 1 and 2 without a success between, so this is her third and reaches
  // maxFailures.
  json ejected = fail_turn("a", "LLM provider rejected request");
  EXPECT_TRUE(ejected["actorEjected"].get<bool>());
  EXPECT_EQ(ejected["failureCount"], 3);
  EXPECT_EQ(session(id, "next-turn")["actorId"], "b") << "Alice takes no more turns";

  // The message decides the effect: a missing API key pauses the session at once, while the
  // rejected and unreachable messages above only raise the count.
  json paused = fail_turn("b", "No API key configured for gemini");
  EXPECT_TRUE(paused["sessionPaused"].get<bool>());
  EXPECT_EQ(state(id)["status"], "paused");
  EXPECT_EQ(session(id, "next-turn"), json({{"done", true}, {"reason", "not_running"}}));
  session(id, "resume");
  EXPECT_EQ(session(id, "next-turn")["actorId"], "b") << "a paused turn is not skipped";

  // Bob's count was back at zero after his recovery. The pausing failure made it 1 and these two
  // make it 3, so the failure that paused the session counts towards ejection.
  fail_turn("b", "LLM provider rejected request");
  json last = fail_turn("b", "LLM provider rejected request");
  EXPECT_TRUE(last["actorEjected"].get<bool>());
  EXPECT_TRUE(last["sessionEnded"].get<bool>());
  EXPECT_EQ(state(id)["endReason"], "all_actors_failed");
}

TEST_F(DeliberationTest, PauseAndResumeGuardTheirStates) {
  std::string id = create({actor("mod", "Mod", "claude", "moderator"), actor("a", "Alice", "openai", "deliberator")});
  // A running session cannot be resumed, just as a paused one cannot be paused again below.
  EXPECT_EQ(post("/api/session/" + id + "/resume", nullptr).status, 409);
  session(id, "pause");
  EXPECT_EQ(post("/api/session/" + id + "/pause", nullptr).status, 409);
  // It is Alice's turn and the body is complete, so the pause alone causes the 409.
  EXPECT_EQ(post("/api/session/" + id + "/evaluate-contribution",
                 {{"actorId", "a"},
                  {"contributionText", "x"},
                  {"tokenCount", {{"prompt", 1}, {"completion", 1}, {"total", 2}}},
                  {"durationMs", 1}})
                .status,
            409);
  session(id, "resume");
  EXPECT_EQ(state(id)["status"], "running");
}

TEST_F(DeliberationTest, HumanTurnsInquiriesAndModeratorCommandsFlowThroughTheTranscript) {
  std::string id = create({actor("mod", "Mod", "claude", "moderator"), actor("h", "Hana", "human", "deliberator", ""),
                           actor("a", "Alice", "openai", "deliberator"), actor("b", "Bob", "groq", "critic")},
                          {{"inquiryMode", "mandatory"}});
  // A human turn names the actor but carries no context, since no model is to be called; the text
  // arrives through moderator/contribute and completes the turn.
  json human = session(id, "next-turn");
  EXPECT_TRUE(human["isHuman"].get<bool>());
  EXPECT_EQ(human["actorId"], "h");
  EXPECT_FALSE(human.contains("context"));
  session(id, "moderator/contribute", {{"actorId", "h"}, {"text", "We must keep costs flat."}});
  EXPECT_EQ(session(id, "next-turn")["actorId"], "a");

  json ev = evaluate(id, "a", "Object storage halves the cost.");
  ASSERT_TRUE(ev["inquiries"].is_array());
  ASSERT_EQ(ev["inquiries"].size(), 1u);
  // Refers into ev, which has to stay alive and unchanged while the question is used below.
  const json& inquiry = ev["inquiries"][0];
  EXPECT_EQ(inquiry["targetActorId"], "b");

  // The client asks for the clarification prompt and posts the answer without a token.
  json clar = ok("/api/session/" + id + "/clarification-context",
                 {{"targetActorId", "b"}, {"question", inquiry["question"]}, {"askingActorName", "Alice"}}, {});
  EXPECT_EQ(clar["actorProvider"], "groq");
  EXPECT_NE(clar["context"]["messages"].back()["content"].get<std::string>().find("Alice asks you"), std::string::npos);
  LlmResult answer = llm(clar["actorProvider"], clar["actorModel"], clar["context"]);
  // The same endpoint that completed Hana's turn records this text as a clarification, because Bob
  // is answering an open inquiry. His regular turn must remain due.
  ok("/api/session/" + id + "/moderator/contribute", {{"actorId", "b"}, {"text", answer.text}}, {});
  json st = state(id);
  ASSERT_EQ(entries(st, "clarification").size(), 1u);
  EXPECT_EQ(entries(st, "clarification")[0]["actorId"], "b");
  EXPECT_EQ(entries(st, "inquiry").size(), 1u);
  EXPECT_EQ(session(id, "next-turn")["actorId"], "b") << "answering an inquiry is not Bob's turn";

  // The word "status" is a command that asks for a moderator synthesis; any other sentence, as in
  // the next call, is a directive that needs no synthesis and reaches the next speaker's messages
  // prefixed with "Hana: ".
  json status = session(id, "moderator/command", {{"actorId", "h"}, {"command", "status"}});
  EXPECT_TRUE(status["synthesisNeeded"].get<bool>());
  EXPECT_EQ(status["synthesisActorId"], "mod");
  EXPECT_EQ(status["synthesisActorProvider"], "claude");
  json directive = session(id, "moderator/command", {{"actorId", "h"}, {"command", "Focus on the audit date"}});
  EXPECT_FALSE(directive["synthesisNeeded"].get<bool>());
  json messages = session(id, "next-turn")["context"]["messages"];
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                          [](const json& m) { return m["content"] == "Hana: Focus on the audit date"; }));

  EXPECT_EQ(post("/api/session/" + id + "/clarification-context",
                 {{"targetActorId", "h"}, {"question", "?"}, {"askingActorName", "Alice"}}, {})
                .status,
            409)
      << "a human answers in the transcript";
  EXPECT_EQ(post("/api/session/" + id + "/moderator/contribute", {{"actorId", "ghost"}, {"text", "x"}}, {}).status,
            404);
}

TEST_F(DeliberationTest, RobertsRulesCarryMotionsAndAdjournmentEndsTheSession) {
  json actors = {actor("mod", "Mod", "claude", "moderator"), actor("a", "Alice", "openai", "deliberator")};
  std::string off = create(actors);
  // Robert's rules are off unless the session was created with them, and a motion is then refused
  // with 409.
  EXPECT_EQ(post("/api/session/" + off + "/roberts-action", {{"action", "motion"}, {"actorId", "mod"}}).status, 409);

  std::string id = create(actors, {{"robertsRulesEnabled", true}});
  // Returns the bare status, so refused and accepted steps can be checked in one sequence. The
  // actor id sent is "moderator", although the actor itself has the id "mod".
  auto act = [&](const std::string& action) {
    return post("/api/session/" + id + "/roberts-action", {{"action", action}, {"actorId", "moderator"}}).status;
  };
  EXPECT_EQ(act("vote_aye"), 409) << "nothing to vote on";
  EXPECT_EQ(act("motion"), 200);
  EXPECT_EQ(act("motion_to_adjourn"), 409) << "one motion at a time";
  EXPECT_EQ(act("second"), 200);
  // A single aye settles the motion; otherwise the motion to adjourn below would be refused as a
  // second open one.
  EXPECT_EQ(act("vote_aye"), 200);
  EXPECT_EQ(act("point_of_order"), 200);
  EXPECT_EQ(act("point_of_information"), 200);
  // An unknown action is a malformed request, 400, whereas a known action at the wrong moment
  // gives 409.
  EXPECT_EQ(act("filibuster"), 400);
  // Carrying an ordinary motion leaves the session running; only the adjournment below ends it.
  EXPECT_EQ(state(id)["status"], "running");

  EXPECT_EQ(act("motion_to_adjourn"), 200);
  EXPECT_EQ(act("second"), 200);
  EXPECT_EQ(act("vote_aye"), 200);
  json st = state(id);
  EXPECT_EQ(st["status"], "ended");
  EXPECT_EQ(st["endReason"], "adjourned");
  // Eight actions were accepted, five before the motion to adjourn and three from it on, which
  // covers the seven events asked for.
  EXPECT_GE(entries(st, "session_event").size(), 7u);
}

TEST_F(DeliberationTest, ModeratorActionsAndActorStatusShapeTheTurns) {
  std::string id = create({actor("mod", "Mod", "claude", "moderator"), actor("a", "Alice", "openai", "deliberator"),
                           actor("b", "Bob", "openai", "critic"), actor("c", "Cyd", "openai", "observer")});
  // With Bob muted and Cyd an observer, Alice is the only speaker left, so her one contribution
  // completes round 1 and she opens round 2.
  ok("/api/session/" + id + "/actor/b/status", {{"status", "muted"}}, {});
  EXPECT_EQ(post("/api/session/" + id + "/actor/b/status", {{"status", "asleep"}}, {}).status, 400);
  session(id, "moderator/issue-synthesis");
  json ev = evaluate(id, "a", "Alice alone");
  EXPECT_TRUE(ev["roundSynthesisNeeded"].get<bool>()) << "round 1 ends: Bob is muted and Cyd observes";
  EXPECT_EQ(ev["roundSynthesisRound"], 1);
  EXPECT_EQ(session(id, "next-turn")["actorId"], "a");
  json st = state(id);
  // The status list keeps the order of creation with the moderator at index 0, so Bob is at index
  // 2.
  EXPECT_EQ(st["actorStatus"][2]["status"], "muted");
  EXPECT_EQ(st["currentRound"], 2);

  session(id, "moderator/announce-convergence");
  session(id, "moderator/request-vote");
  session(id, "moderator/close");
  EXPECT_EQ(state(id)["endReason"], "moderator_close");
  // After a close by the moderator no closing synthesis is offered, unlike after max_rounds or
  // consensus_termination.
  EXPECT_FALSE(session(id, "end", {{"reason", "human_termination"}})["closingSynthesisNeeded"].get<bool>());
  EXPECT_EQ(post("/api/session/" + id + "/moderator/request-vote", nullptr).status, 409);
}

TEST_F(DeliberationTest, ListPutsTheLastUpdatedSessionFirst) {
  json actors = {actor("mod", "Mod", "claude", "moderator"), actor("a", "Alice", "openai", "deliberator")};
  std::string first = create(actors);
  std::string second = create(actors);
  json listed = get("/api/session/list").body()["sessions"];
  // An exact size of two requires that no session from another test is in the list.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["id"], second);
  // Pausing counts as an update, so the older session moves ahead of the newer one.
  session(first, "pause");
  listed = get("/api/session/list").body()["sessions"];
  EXPECT_EQ(listed[0]["id"], first);
  EXPECT_EQ(listed[0]["status"], "paused");
  for (const auto& item : listed) {
    EXPECT_TRUE(item["createdAt"].is_string());
    EXPECT_TRUE(item["updatedAt"].is_string());
  }
}

TEST_F(DeliberationTest, ExportsAreDocumentsOfTheTranscript) {
  std::string id = create({actor("mod", "Mod", "claude", "moderator"), actor("a", "Alice", "openai", "deliberator")});
  evaluate(id, "a", "Alice says (plainly) the archive should move.");

  Answer pdf = get("/api/session/" + id + "/export/pdf", bearer());
  ASSERT_EQ(pdf.status, 200);
  EXPECT_EQ(pdf.header("Content-Type"), "application/pdf");
  EXPECT_EQ(pdf.raw.rfind("%PDF-1.4", 0), 0u);
  // A PDF string is delimited by parentheses, so those inside the text appear with a backslash.
  // Finding the sentence in the raw bytes also requires an uncompressed page stream.
  EXPECT_NE(pdf.raw.find("Alice says \\(plainly\\) the archive should move."), std::string::npos);

  Answer docx = get("/api/session/" + id + "/export/docx", bearer());
  ASSERT_EQ(docx.status, 200);
  // These four bytes are the signature of a zip local file header, which a DOCX package begins
  // with.
  EXPECT_EQ(docx.raw.rfind("PK\x03\x04", 0), 0u);
  // Stored entries keep the XML readable in the archive's bytes.
  EXPECT_NE(docx.raw.find("Alice says (plainly) the archive should move."), std::string::npos);

  // The token is sent here, so the 400 comes from the unknown format and not from the missing
  // authorisation tested next.
  EXPECT_EQ(get("/api/session/" + id + "/export/odt", bearer()).status, 400);
  Answer refused = get("/api/session/" + id + "/export/pdf", {});
  EXPECT_EQ(refused.status, 401);
  EXPECT_TRUE(refused.body()["error"].is_string()) << "the client logs the JSON body of a refusal";
}

}  // namespace
}  // namespace standins::testing
