/*
 * Drives Validator over real HTTP against the loopback AccountService and checks three things
 * together: the outcome returned, what is written to standard error, and what went over the wire.
 * A test scripts a reply, captures standard error around the call and compares both results with
 * its table row. Validation and termination treat statuses differently, so each has its own table.
 * The last tests cover termination with no token and with a deadline.
 */
#include <gtest/gtest.h>

#include "support.hpp"

namespace {

using namespace gate_test;
using kx_auth_gate::TerminateOutcome;
using kx_auth_gate::ValidateOutcome;
using kx_auth_gate::Validator;

// Some scripted replies below echo this exact text, which lets the tests search the captured
// output for it.
const std::string kToken = "secret-token-123";

TEST(ValidateRequest, OutcomesAndLines) {
  AccountService service;
  Validator validator(service.validate_url(), service.terminate_url());
  using K = ValidateOutcome::Kind;
  struct Case {
    int status;
    std::string body;
    K kind;
    std::string line;  // a prefix of the whole standard-error output; empty: nothing written
  };
  // Only 200 leads to reading the body: 201 with a well-formed record is still Unavailable, and
  // 403 with one is still Invalid. 401 and 403 are ordinary answers and write nothing, while the
  // other refused statuses and unreadable bodies write a line.
  const Case cases[] = {
      {200, R"({"user_id":"u1","expires_at":"e","plan":{"tier":1}})", K::Valid, ""},
      {201, R"({"user_id":"u1","expires_at":"e"})", K::Unavailable, "[kx-auth-gate] validate unexpected status: 201\n"},
      {204, "", K::Unavailable, "[kx-auth-gate] validate unexpected status: 204\n"},
      {401, "", K::Invalid, ""},
      {403, R"({"user_id":"u1","expires_at":"e"})", K::Invalid, ""},
      {404, "", K::Unavailable, "[kx-auth-gate] validate unexpected status: 404\n"},
      {429, "", K::Unavailable, "[kx-auth-gate] validate unexpected status: 429\n"},
      {500, "", K::Unavailable, "[kx-auth-gate] validate unexpected status: 500\n"},
      {200, R"({"user_id":"u1"})", K::Unavailable, "[kx-auth-gate] validate response parse error: "},
      {200, R"({"user_id":"a","user_id":"b","expires_at":"e"})", K::Unavailable,
       "[kx-auth-gate] validate response parse error: "},
      {200, "", K::Unavailable, "[kx-auth-gate] validate response parse error: "},
      {200, R"({"user_id":"u1","expires_at":"e"} trailing)", K::Unavailable,
       "[kx-auth-gate] validate response parse error: "},
      // A broken body that echoes the token: the line must not quote it.
      {200, R"({"user_id":"secret-token-123)", K::Unavailable, "[kx-auth-gate] validate response parse error: "},
      {200, R"({"user_id":"secret-token-123" x})", K::Unavailable, "[kx-auth-gate] validate response parse error: "},
  };
  for (const auto& c : cases) {
    service.on_validate({c.status, c.body});
    // Capture begins after the reply is scripted and ends before the assertions, so it holds just
    // the output of this one call.
    CaptureStderr();
    auto outcome = validator.validate_token(kToken);
    std::string err = GetCapturedStderr();
    EXPECT_EQ(outcome.kind, c.kind) << c.status << " " << c.body;
    if (c.line.empty()) {
      EXPECT_EQ(err, "") << c.status << " " << c.body;
    } else {
      // Together these three checks pin one complete line: the prefix at the very start, a single
      // newline, and that newline last. The parse error's own wording after the prefix is left
      // open.
      EXPECT_EQ(err.rfind(c.line, 0), 0u) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
      EXPECT_EQ(err.back(), '\n');
    }
    EXPECT_EQ(err.find(kToken), std::string::npos);
  }
  // The comma operator scripts the reply before the call is made. The body is in array form, so
  // this also shows that the positional record gets through the whole request path.
  auto valid = (service.on_validate({200, R"(["id-7","2031"])"}), validator.validate_token(kToken));
  // ASSERT rather than EXPECT, because the next line dereferences the response.
  ASSERT_EQ(valid.kind, K::Valid);
  EXPECT_EQ(valid.response->user_id, "id-7");
}

// The quote in the first token must arrive escaped inside the JSON string, and an empty token is
// still sent as an empty string rather than left out.
TEST(ValidateRequest, WireFormat) {
  AccountService service;
  Validator validator(service.validate_url(), service.terminate_url());
  validator.validate_token("t\"1");
  validator.terminate_token("");
  // The two calls run one after the other and the service logs on arrival, so index 0 is the
  // validation and index 1 the termination.
  auto seen = service.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/api/auth/validate");
  EXPECT_EQ(seen[0].body, R"({"token":"t\"1"})");
  EXPECT_EQ(seen[1].path, "/api/auth/desktop-terminate");
  EXPECT_EQ(seen[1].body, R"({"token":""})");
  for (const auto& s : seen) {
    EXPECT_EQ(s.content_type, "application/json");
    // The token travels in the body alone, and the HTTP library's default User-Agent must not be
    // sent either.
    EXPECT_FALSE(s.authorization);
    EXPECT_FALSE(s.user_agent);
  }
}

TEST(ValidateRequest, UnusableAddressesAreNetworkErrors) {
  // Nothing listens on port 1; the others have no host or do not parse.
  for (const std::string url : {"http://127.0.0.1:1/api/auth/validate", "not a url", "http://", "mailto:a@b"}) {
    // One address serves for both endpoints, so each loop turn tests both calls.
    Validator validator(url, url);
    CaptureStderr();
    auto v = validator.validate_token(kToken);
    auto t = validator.terminate_token(kToken);
    std::string err = GetCapturedStderr();
    EXPECT_EQ(v.kind, ValidateOutcome::Kind::Unavailable) << url;
    EXPECT_EQ(t, TerminateOutcome::NetworkError) << url;
    // The validate line must open the output and the terminate line come somewhere after it. With
    // two newlines in total, each call wrote one line.
    auto second = err.find("[kx-auth-gate] terminate network error: ");
    EXPECT_EQ(err.rfind("[kx-auth-gate] validate network error: ", 0), 0u) << err;
    EXPECT_NE(second, std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
    EXPECT_EQ(err.find(kToken), std::string::npos);
  }
}

// Unlike validation, 202 and 204 also go on to the body reader: 202 with a good body counts as
// Terminated, and 204 fails as a parse error rather than an unexpected status. `terminated`
// decides first, so a reason beside true is ignored. With false, only the exact lower-case
// no_sid_in_token gives NoSidInToken; another reason, or none, gives Failed without a line.
TEST(TerminateRequest, OutcomesAndLines) {
  AccountService service;
  Validator validator(service.validate_url(), service.terminate_url());
  struct Case {
    int status;
    std::string body;
    TerminateOutcome outcome;
    std::string line;  // prefix of the whole output; empty: nothing written
  };
  const std::string parse = "[kx-auth-gate] terminate response parse error: ";
  const Case cases[] = {
      {200, R"({"terminated":true})", TerminateOutcome::Terminated, ""},
      {202, R"({"terminated":true,"reason":"no_sid_in_token"})", TerminateOutcome::Terminated, ""},
      {200, R"({"terminated":false,"reason":"no_sid_in_token"})", TerminateOutcome::NoSidInToken, ""},
      {200, R"({"terminated":false,"reason":"NO_SID_IN_TOKEN"})", TerminateOutcome::Failed, ""},
      {200, R"({"terminated":false,"reason":"expired"})", TerminateOutcome::Failed, ""},
      {200, R"({"terminated":false,"reason":null})", TerminateOutcome::Failed, ""},
      {200, R"({"terminated":false})", TerminateOutcome::Failed, ""},
      {200, R"([true,null])", TerminateOutcome::Terminated, ""},
      {200, R"([true])", TerminateOutcome::Failed, parse},
      {204, "", TerminateOutcome::Failed, parse},
      {200, R"({"reason":"no_sid_in_token"})", TerminateOutcome::Failed, parse},
      {401, "", TerminateOutcome::Failed, "[kx-auth-gate] terminate unexpected status: 401 Unauthorized\n"},
      {500, R"({"terminated":true})", TerminateOutcome::Failed,
       "[kx-auth-gate] terminate unexpected status: 500 Internal Server Error\n"},
      {599, "", TerminateOutcome::Failed, "[kx-auth-gate] terminate unexpected status: 599 <unknown status code>\n"},
  };
  for (const auto& c : cases) {
    service.on_terminate({c.status, c.body});
    CaptureStderr();
    auto outcome = validator.terminate_token(kToken);
    std::string err = GetCapturedStderr();
    EXPECT_EQ(outcome, c.outcome) << c.status << " " << c.body;
    if (c.line.empty()) {
      EXPECT_EQ(err, "") << c.status << " " << c.body;
    } else {
      EXPECT_EQ(err.rfind(c.line, 0), 0u) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
  }
}

// A state where nobody has signed in answers by itself, with the same outcome the service would
// give for a token without a session id.
TEST(TerminateRequest, RemoteSessionWithoutTokenSendsNothing) {
  AccountService service;
  AuthGateState state(AuthGateConfig{"parleywick", service.validate_url(), service.terminate_url()});
  EXPECT_EQ(state.terminate_remote_session(), TerminateOutcome::NoSidInToken);
  EXPECT_TRUE(service.requests().empty());
}

TEST(TerminateRequest, DeadlineAbandonsQuietly) {
  AccountService service;
  // The reply is held for 5 s, far beyond the 300 ms deadline used below.
  service.on_terminate({200, R"({"terminated":true})", 5000ms});
  Validator validator(service.validate_url(), service.terminate_url());
  CaptureStderr();
  auto start = std::chrono::steady_clock::now();
  auto outcome = validator.terminate_token(kToken, start + 300ms);
  auto took = std::chrono::steady_clock::now() - start;
  std::string err = GetCapturedStderr();
  // An empty optional is kept apart from Failed and NetworkError: the deadline ended the wait, so
  // the outcome is unknown.
  EXPECT_EQ(outcome, std::nullopt);
  EXPECT_EQ(err, "");
  // The lower bound allows 50 ms of timer slack under the 300 ms deadline. The upper bound lies
  // well under the 5 s reply, so it fails if the call waits for the service.
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 1500ms);
  // A deadline already past sends nothing at all.
  auto before = service.count("/api/auth/desktop-terminate");
  // The count is compared with an earlier one and not with zero, since the abandoned request above
  // may already be in the log.
  EXPECT_EQ(validator.terminate_token(kToken, std::chrono::steady_clock::now()), std::nullopt);
  EXPECT_EQ(service.count("/api/auth/desktop-terminate"), before);
}

}  // namespace
