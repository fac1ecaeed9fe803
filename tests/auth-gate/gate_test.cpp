/*
 * Tests the gate behind the commands: the idle policy as a pure function of times, then
 * AuthGateState with its clock moved by hand. The gate keeps the session, the last input and the
 * token under separate locks, with the session-running flag outside them. Sign-in and sign-out go
 * through these in a fixed order, and the poisoned-lock tests make that order visible by showing
 * which steps were already done when a lock refused. Times given to the clock and to evaluate_idle
 * count from FakeClock::base(), which is also the moment of a sign-in made before the clock moves.
 */
#include <gtest/gtest.h>

#include "kx_auth_gate/commands.hpp"
#include "support.hpp"

namespace {

using namespace gate_test;
using kx_auth_gate::ActivityTracker;
using kx_auth_gate::AuthSession;
using kx_auth_gate::AuthStateKind;
using kx_auth_gate::IdleDecision;

// The full sentence of the CommandError, the same for whichever lock is poisoned.
constexpr const char* kPoisoned = "poisoned lock: another task failed inside";

// One row of the policy table. An empty input_at means no input since sign-in, so idle time is
// counted from the sign-in itself.
struct IdleCase {
  const char* name;
  AuthStateKind kind;
  std::optional<std::chrono::nanoseconds> input_at;  // relative to sign-in
  std::chrono::nanoseconds now;                      // relative to sign-in
  bool session_active;
  IdleDecision expected;
};

// Thresholds are inclusive: 900 s idle locks, one nanosecond less does not. The cap is tested with
// input at 28799 s, which leaves only 1 s of idle time, so nothing but the cap can explain the
// sign-out.
TEST(IdlePolicy, DecidesAtExactThresholds) {
  using std::chrono::seconds;
  const auto S = AuthStateKind::SignedOut;
  const auto A = AuthStateKind::Authenticated;
  const auto L = AuthStateKind::Locked;
  // With input at 100 s, the instant 999 s is 899 s idle and does nothing, while 1000 s is 900 s
  // idle and locks. At 1800 s an authenticated session is signed out directly, without having to
  // be locked first. A running session suspends the idle limits but not the cap.
  const IdleCase cases[] = {
      {"signed out never acts", S, std::nullopt, seconds(99999), false, IdleDecision::NoAction},
      {"899 s idle", A, std::nullopt, seconds(899), false, IdleDecision::NoAction},
      {"just short of 900 s", A, std::nullopt, seconds(900) - std::chrono::nanoseconds(1), false,
       IdleDecision::NoAction},
      {"900 s idle locks", A, std::nullopt, seconds(900), false, IdleDecision::Lock},
      {"1800 s idle signs out", A, std::nullopt, seconds(1800), false, IdleDecision::SignOutTotalIdle},
      {"28800 s after sign-in is the cap", A, seconds(28799), seconds(28800), false, IdleDecision::SignOutAbsoluteCap},
      {"running session holds back idle", A, std::nullopt, seconds(5000), true, IdleDecision::NoAction},
      {"running session does not hold back the cap", A, seconds(28799), seconds(28800), true,
       IdleDecision::SignOutAbsoluteCap},
      {"locked at 1799 s", L, std::nullopt, seconds(1799), false, IdleDecision::NoAction},
      {"locked at 1800 s", L, std::nullopt, seconds(1800), false, IdleDecision::SignOutTotalIdle},
      {"locked, cap", L, std::nullopt, seconds(28800), true, IdleDecision::SignOutAbsoluteCap},
      {"input moves the idle base", A, seconds(100), seconds(999), false, IdleDecision::NoAction},
      {"idle counted from the input", A, seconds(100), seconds(1000), false, IdleDecision::Lock},
      {"input before sign-in does not count", A, seconds(-50), seconds(900), false, IdleDecision::Lock},
      {"instant before sign-in is zero elapsed", A, std::nullopt, seconds(-10), false, IdleDecision::NoAction},
  };
  const Instant signed_in = FakeClock::base();
  for (const auto& c : cases) {
    // Both times are the sign-in, even in the locked rows, because the policy measures from
    // sign-in or input and not from the moment of locking.
    AuthSession session{c.kind, signed_in, signed_in};
    ActivityTracker activity{&AuthGateState::idle_policy(), std::nullopt};
    if (c.input_at) activity.last_input_at = signed_in + *c.input_at;
    EXPECT_EQ(kx_auth_gate::evaluate_idle_policy(activity, signed_in + c.now, session, c.session_active), c.expected)
        << c.name;
  }
}

// Pins the limits in seconds. The table above does not cover validate_interval, so a change to it
// would show only here in this group of tests.
TEST(IdlePolicy, StaticValues) {
  const auto& p = AuthGateState::idle_policy();
  EXPECT_EQ(p.idle_lock_after.count(), 900);
  EXPECT_EQ(p.total_idle_limit.count(), 1800);
  EXPECT_EQ(p.absolute_cap.count(), 28800);
  EXPECT_EQ(p.validate_interval.count(), 900);
}

// As state is built from service and clock, they are declared first and so also outlive it.
class Gate : public WithMemoryStore {
 protected:
  AccountService service;
  FakeClock clock;
  AuthGateState state{AuthGateConfig{"parleywick", service.validate_url(), service.terminate_url(), "help@x.test"},
                      clock};
  EventLog log;

  // Goes through the real command, so every call also sends a validation to the service and adds
  // an event to the log.
  void sign_in(const std::string& token = "tok-1") { kx_auth_gate::auth_sign_in(log.sink(), state, token); }
  nlohmann::json status() { return nlohmann::json::parse(kx_auth_gate::auth_status(state)); }
};

TEST_F(Gate, NewGateIsSignedOut) {
  EXPECT_EQ(state.credential_service(), "com.marrowfold.parleywick.auth-gate");
  // Compares the raw text, which fixes the order of the keys and requires null, not zero, for
  // times that do not exist while signed out.
  EXPECT_EQ(kx_auth_gate::auth_status(state),
            R"({"state":"signed_out","profile":"prod","is_nonprod":false,)"
            R"("authenticated_since_secs_ago":null,"current_state_since_secs_ago":null})");
  // Even 100 hours later there is nothing to lock or sign out.
  EXPECT_EQ(state.evaluate_idle(clock.at(std::chrono::hours(100)), false), IdleDecision::NoAction);
  EXPECT_EQ(kx_auth_gate::auth_get_token_for_request(state), std::nullopt);
  EXPECT_FALSE(state.is_session_active());
}

// Two times are reported: one since the sign-in, which lock and unlock leave alone, and one since
// the current state began, which each real change of state restarts.
TEST_F(Gate, StatusCountsAcrossLockAndUnlock) {
  sign_in();
  // 59.9 s is reported as 59: parts of a second are cut off, not rounded.
  clock.advance(59900ms);
  EXPECT_EQ(kx_auth_gate::auth_status(state),
            R"({"state":"authenticated","profile":"prod","is_nonprod":false,)"
            R"("authenticated_since_secs_ago":59,"current_state_since_secs_ago":59})");
  clock.set(100s);
  kx_auth_gate::auth_lock(state);
  clock.set(130s);
  EXPECT_EQ(status()["state"], "locked");
  EXPECT_EQ(status()["authenticated_since_secs_ago"], 130);
  // Locked at 100 s and read at 130 s gives 30.
  EXPECT_EQ(status()["current_state_since_secs_ago"], 30);
  kx_auth_gate::auth_lock(state);  // already locked: the state does not begin again
  clock.set(140s);
  // Still counted from 100 s, so 40. Had the second lock at 130 s restarted the state, this would
  // be 10.
  EXPECT_EQ(status()["current_state_since_secs_ago"], 40);

  clock.set(200s);
  kx_auth_gate::auth_unlock(state);
  EXPECT_EQ(status()["state"], "authenticated");
  EXPECT_EQ(status()["authenticated_since_secs_ago"], 200);
  EXPECT_EQ(status()["current_state_since_secs_ago"], 0);
  kx_auth_gate::auth_unlock(state);  // authenticated: nothing changes
  clock.set(210s);
  // Counted from the real unlock at 200 s; the redundant one at the same instant leaves it there.
  EXPECT_EQ(status()["current_state_since_secs_ago"], 10);
  // Neither lock nor unlock restarts the idle count.
  EXPECT_EQ(state.evaluate_idle(clock.at(900s), false), IdleDecision::Lock);
  EXPECT_TRUE(log.take().size() == 1);  // only the sign-in's event
}

TEST_F(Gate, LockAndUnlockWhileSignedOutChangeNothing) {
  kx_auth_gate::auth_lock(state);
  kx_auth_gate::auth_unlock(state);
  EXPECT_EQ(status()["state"], "signed_out");
}

// A sign-in over a locked session replaces it: the state, both times, the token and the stored
// credential are new, and the session-running flag is cleared.
TEST_F(Gate, SignInFromLockedRestartsEverything) {
  sign_in("first");
  kx_auth_gate::auth_set_session_active(state, true);
  clock.set(1000s);
  kx_auth_gate::auth_lock(state);
  EXPECT_EQ(kx_auth_gate::auth_get_token_for_request(state), "first");  // still given while locked
  clock.set(1500s);
  sign_in("second");
  EXPECT_EQ(status()["state"], "authenticated");
  EXPECT_EQ(status()["authenticated_since_secs_ago"], 0);
  EXPECT_EQ(status()["current_state_since_secs_ago"], 0);
  EXPECT_FALSE(state.is_session_active());
  EXPECT_EQ(kx_auth_gate::auth_get_token_for_request(state), "second");
  EXPECT_EQ(stored_token(), "second");
  // The cap runs from the new sign-in.
  EXPECT_EQ(state.evaluate_idle(clock.at(1500s + 28799s), true), IdleDecision::NoAction);
  // The true argument holds back the idle limits, so only the cap can act. It falls 28800 s after
  // the second sign-in, at 30300 s; counted from the first one it would have fallen at 28800 s.
  EXPECT_EQ(state.evaluate_idle(clock.at(1500s + 28800s), true), IdleDecision::SignOutAbsoluteCap);
}

TEST_F(Gate, InputActivityMovesTheIdleBase) {
  sign_in();
  clock.set(100s);
  kx_auth_gate::auth_record_input_activity(state);
  // 999 s is 899 s after the input at 100 s, one second short of the lock.
  EXPECT_EQ(state.evaluate_idle(clock.at(999s), false), IdleDecision::NoAction);
  EXPECT_EQ(state.evaluate_idle(clock.at(1000s), false), IdleDecision::Lock);
}

TEST_F(Gate, SignOutGateForgetsTokenAndKeepsItSignedOut) {
  sign_in();
  kx_auth_gate::auth_set_session_active(state, true);
  // Called directly, not through auth_sign_out, so only the local part of a sign-out is tested.
  state.sign_out_gate();
  EXPECT_EQ(status()["state"], "signed_out");
  EXPECT_EQ(kx_auth_gate::auth_get_token_for_request(state), std::nullopt);
  EXPECT_FALSE(state.is_session_active());
  EXPECT_EQ(stored_token(), std::nullopt);
  // Already signed out, and the entry already gone: still a success.
  EXPECT_NO_THROW(state.sign_out_gate());
  EXPECT_NO_THROW(state.clear_auth_token());
}

// Deleting the credential is the first step of sign_out_gate. When it fails, the state, the token
// in memory and the flag must stay as they were, so that the sign-out can be tried again as a
// whole.
TEST_F(Gate, FailedCredentialDeleteLeavesTheSignIn) {
  sign_in();
  kx_auth_gate::auth_set_session_active(state, true);
  store->set_faults({.removes = true});
  try {
    state.sign_out_gate();
    FAIL() << "sign-out should fail";
  } catch (const shell::CommandError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Failed to clear auth token: ", 0), 0u) << e.what();
  }
  EXPECT_EQ(status()["state"], "authenticated");
  EXPECT_EQ(kx_auth_gate::auth_get_token_for_request(state), "tok-1");
  EXPECT_TRUE(state.is_session_active());
}

TEST_F(Gate, TokenStoreKeepsOnlyTheLastToken) {
  state.store_auth_token("a");
  state.store_auth_token("b");
  // The second token overwrites the first entry instead of adding another.
  EXPECT_EQ(store->snapshot().size(), 1u);
  EXPECT_EQ(stored_token(), "b");
}

TEST_F(Gate, TokenStoreOpenFailure) {
  // A token entry whose service name is beyond the credential limits cannot be opened.
  AuthGateState odd{AuthGateConfig{std::string(40000, 'x'), "http://127.0.0.1:1/", "http://127.0.0.1:1/"}, clock};
  // The unary plus turns each lambda into a plain function pointer. Without it the two would have
  // different types and could not share one list.
  for (auto op :
       {+[](AuthGateState& s) { s.store_auth_token("t"); }, +[](AuthGateState& s) { s.clear_auth_token(); }}) {
    try {
      op(odd);
      FAIL() << "expected an open failure";
    } catch (const shell::CommandError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Failed to open credential entry: ", 0), 0u) << e.what();
    }
  }
}

// Covers the operations that need the session lock, then those that do not: recording input and
// reading the token work on, as they have locks of their own.
TEST_F(Gate, PoisonedLocksFailEveryOperationThatTakesThem) {
  sign_in();
  state.session_lock().poison();
  for (auto op :
       {+[](AuthGateState& s) { kx_auth_gate::auth_status(s); }, +[](AuthGateState& s) { kx_auth_gate::auth_lock(s); },
        +[](AuthGateState& s) { kx_auth_gate::auth_unlock(s); },
        +[](AuthGateState& s) { s.evaluate_idle(s.now(), false); }}) {
    try {
      op(state);
      FAIL() << "expected the poisoned-lock sentence";
    } catch (const shell::CommandError& e) {
      EXPECT_STREQ(e.what(), kPoisoned);
    }
  }
  // Other locks still work; the session-running flag needs none.
  EXPECT_NO_THROW(kx_auth_gate::auth_record_input_activity(state));
  EXPECT_EQ(kx_auth_gate::auth_get_token_for_request(state), "tok-1");
  EXPECT_NO_THROW(kx_auth_gate::auth_set_session_active(state, true));

  // A sign-out past a poisoned session lock has already removed the credential.
  EXPECT_THROW(state.sign_out_gate(), shell::CommandError);
  EXPECT_EQ(stored_token(), std::nullopt);
  // The order in sign_out_gate is credential, session, token. It stopped at the session, so the
  // copy in memory is still there although the stored one is gone.
  EXPECT_EQ(kx_auth_gate::auth_get_token_for_request(state), "tok-1");
}

// evaluate_idle holds the session lock when it asks for the activity lock. The error thrown there
// passes through the held session lock and must not poison it, or status, lock and unlock would
// fail from then on.
TEST_F(Gate, PoisonedActivityLockLeavesTheSessionLockSound) {
  sign_in();
  state.activity_lock().poison();
  EXPECT_THROW(state.evaluate_idle(state.now(), false), shell::CommandError);
  EXPECT_THROW(kx_auth_gate::auth_record_input_activity(state), shell::CommandError);
  // Being refused the second lock is no failure inside the first one.
  EXPECT_FALSE(state.session_lock().poisoned());
  EXPECT_EQ(status()["state"], "authenticated");
}

// Sign-in stores the credential, sets the session, then takes the token lock, and only after that
// clears the flag and emits. With the token lock poisoned, the first two steps stay done and the
// last two do not happen.
TEST_F(Gate, PoisonedTokenLockDuringSignIn) {
  state.token_lock().poison();
  // Set beforehand so the check below can tell an untouched flag from a cleared one.
  kx_auth_gate::auth_set_session_active(state, true);
  try {
    sign_in("new");
    FAIL() << "sign-in should fail";
  } catch (const shell::CommandError& e) {
    EXPECT_STREQ(e.what(), kPoisoned);
  }
  // Steps already done stay done; no event, the flag untouched.
  EXPECT_EQ(stored_token(), "new");
  EXPECT_EQ(status()["state"], "authenticated");
  EXPECT_TRUE(state.is_session_active());
  EXPECT_TRUE(log.take().empty());
  try {
    state.terminate_remote_session();
    FAIL() << "terminate should report the poisoned lock";
  } catch (const shell::CommandError& e) {
    EXPECT_STREQ(e.what(), kPoisoned);
  }
  // The token has to be read before a request can be made, so the poisoned lock stops the call
  // before anything is sent.
  EXPECT_EQ(service.count("/api/auth/desktop-terminate"), 0u);
}

}  // namespace
