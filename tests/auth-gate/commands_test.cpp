/*
 * Runs the sign-in and sign-out commands against a local account service, an in-memory credential
 * store and a clock set by hand. A sign-in passes through validation by the service, the stored
 * credential, the gate's state and finally the event; a sign-out ends the remote session first and
 * then the local one. The tests make one of these steps fail and check what the earlier and later
 * ones left behind. EventLog::take empties the log, so tests call it after their setup to see only
 * the events that follow.
 */
#include <gtest/gtest.h>

#include "kx_auth_gate/commands.hpp"
#include "support.hpp"

namespace {

using namespace gate_test;

// Distinctive enough to be searched for in stderr and in error sentences, where it must not
// appear.
const std::string kToken = "desk-token-42";

// The order of the members matters: state is built from the URLs of service and from clock, so
// both have to be declared before it.
class SignInCommands : public WithMemoryStore {
 protected:
  AccountService service;
  FakeClock clock;
  AuthGateState state{
      AuthGateConfig{"parleywick", service.validate_url(), service.terminate_url(), "support@parleywick.test"}, clock};
  EventLog log;

  std::string state_label() { return nlohmann::json::parse(kx_auth_gate::auth_status(state))["state"]; }
  // The sentence the sign-in fails with, or "" when it succeeds.
  std::string sign_in(const std::string& token = kToken) {
    // Only CommandError is turned into a sentence; an exception of another type escapes and fails
    // the test.
    try {
      kx_auth_gate::auth_sign_in(log.sink(), state, token);
      return "";
    } catch (const shell::CommandError& e) {
      return e.what();
    }
  }
};

TEST_F(SignInCommands, SignInStoresTokenAndEmits) {
  EXPECT_EQ(sign_in(), "");
  EXPECT_EQ(state_label(), "authenticated");
  EXPECT_EQ(stored_token(), kToken);
  EXPECT_EQ(kx_auth_gate::auth_get_token_for_request(state), kToken);
  auto events = log.take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "auth:signed-in");
  EXPECT_TRUE(events[0].second.is_null());
  // Must be an ASSERT, because the next line indexes the first request.
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0].path, "/api/auth/validate");
}

// Begins locked with an older token, so a failed attempt that touched the state, the stored
// credential or the token in memory would show up in one of the three checks.
TEST_F(SignInCommands, RejectedOrUnreachableChangesNothing) {
  ASSERT_EQ(sign_in("old"), "");
  kx_auth_gate::auth_lock(state);
  log.take();
  struct Case {
    int status;
    std::string sentence;
  };
  const std::string network =
      "Network temporarily unavailable. Check your connection and try again. If this continues, contact "
      "support@parleywick.test.";
  // Only 401 and 403 mean the token was refused. A 200 whose body is an empty object does not
  // count as a valid answer and gives the same sentence as a 500.
  for (const Case& c :
       {Case{401, "Authentication failed. Please sign in again."},
        Case{403, "Authentication failed. Please sign in again."}, Case{500, network}, Case{200, network}}) {
    service.on_validate({c.status, c.status == 200 ? "{}" : ""});
    CaptureStderr();
    EXPECT_EQ(sign_in(), c.sentence) << c.status;
    EXPECT_EQ(GetCapturedStderr().find(kToken), std::string::npos);
    EXPECT_EQ(state_label(), "locked");
    EXPECT_EQ(stored_token(), "old");
    EXPECT_EQ(kx_auth_gate::auth_get_token_for_request(state), "old");
  }
  EXPECT_TRUE(log.take().empty());
}

// Validation succeeds here and the credential write fails, so the gate must not have changed state
// before the write.
TEST_F(SignInCommands, StoreFailureKeepsSignedOut) {
  store->set_faults({.writes = true});
  std::string sentence = sign_in();
  // rfind with position 0 tests for a prefix; the text after it comes from the store's own error.
  EXPECT_EQ(sentence.rfind("Failed to store auth token: ", 0), 0u) << sentence;
  EXPECT_EQ(sentence.find(kToken), std::string::npos);
  EXPECT_EQ(state_label(), "signed_out");
  EXPECT_TRUE(log.take().empty());
}

TEST_F(SignInCommands, SignInClearsSessionActive) {
  kx_auth_gate::auth_set_session_active(state, true);
  ASSERT_EQ(sign_in(), "");
  EXPECT_FALSE(state.is_session_active());
}

TEST_F(SignInCommands, SignOutEndsRemoteSessionThenLocal) {
  ASSERT_EQ(sign_in(), "");
  kx_auth_gate::auth_set_session_active(state, true);
  log.take();
  service.on_terminate({503, ""});  // the remote end failing does not stop the sign-out
  CaptureStderr();
  kx_auth_gate::auth_sign_out(log.sink(), state);
  EXPECT_EQ(GetCapturedStderr(), "[kx-auth-gate] terminate unexpected status: 503 Service Unavailable\n");
  auto seen = service.requests();
  // The first request is the validation made by the sign-in, the second the terminate call.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].path, "/api/auth/desktop-terminate");
  EXPECT_EQ(seen[1].body, R"({"token":")" + kToken + R"("})");
  EXPECT_EQ(state_label(), "signed_out");
  EXPECT_EQ(stored_token(), std::nullopt);
  EXPECT_EQ(kx_auth_gate::auth_get_token_for_request(state), std::nullopt);
  EXPECT_FALSE(state.is_session_active());
  auto events = log.take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "auth:signed-out");
  // The payload gives the reason for the sign-out, here the user's own command.
  EXPECT_EQ(events[0].second, "user");
}

// Without a token there is no remote session to end, so nothing is sent, yet each call still emits
// its event.
TEST_F(SignInCommands, SignOutWhileSignedOutEmitsEveryTime) {
  kx_auth_gate::auth_sign_out(log.sink(), state);
  kx_auth_gate::auth_sign_out(log.sink(), state);
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(log.take().size(), 2u);
}

// The credential is deleted before the state changes, so a failed delete leaves the user signed in
// and no event goes out.
TEST_F(SignInCommands, SignOutDeleteFailureKeepsSignIn) {
  ASSERT_EQ(sign_in(), "");
  log.take();
  store->set_faults({.removes = true});
  EXPECT_THROW(kx_auth_gate::auth_sign_out(log.sink(), state), shell::CommandError);
  EXPECT_EQ(state_label(), "authenticated");
  EXPECT_TRUE(log.take().empty());
}

// The emitter throws only after the work is done; the exception must be swallowed, or a finished
// sign-in would be reported as failed.
TEST_F(SignInCommands, FailingEmitDoesNotFailTheCommand) {
  kx_auth_gate::Emit throwing = [](const std::string&, const nlohmann::json&) { throw std::runtime_error("x"); };
  EXPECT_NO_THROW(kx_auth_gate::auth_sign_in(throwing, state, kToken));
  EXPECT_NO_THROW(kx_auth_gate::auth_sign_out(throwing, state));
  EXPECT_EQ(state_label(), "signed_out");
}

}  // namespace
