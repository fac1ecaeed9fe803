#include <gtest/gtest.h>

#include "auth/heartbeat.hpp"
#include "kx_auth_gate/commands.hpp"
#include "support.hpp"

namespace {

using namespace gate_test;

constexpr auto kTick = 225s;

class Heartbeat : public WithMemoryStore {
 protected:
  void SetUp() override {
    WithMemoryStore::SetUp();
    app.manage(state);
    for (const char* name : {"auth:signed-out", "auth:lock", "auth:network-unavailable", "auth:signed-in"})
      app.listen(name, [this, name](const nlohmann::json& p) {
        events.emplace_back(tick_no, std::string(name) + (p.is_null() ? "" : " " + p.get<std::string>()));
      });
  }

  void sign_in() { kx_auth_gate::auth_sign_in(nullptr, *state, "hb-token"); }

  // Runs the first tick and then `later` ticks. The timer moves the clock up to
  // each due instant but never back, so a tick that took long makes a burst.
  void run(int later) {
    int left = later;
    tick_no = -1;
    woke.clear();
    pw::run_auth_heartbeat_with(app, pw::HeartbeatTimer{
                                         clock,
                                         [this](Instant due) {
                                           if (clock() < due) clock.set(due - FakeClock::base());
                                           woke.push_back(clock() - FakeClock::base());
                                           ++tick_no;
                                         },
                                         [&left] { return left-- > 0; },
                                     });
  }

  std::vector<std::pair<int, std::string>> take_events() { return std::exchange(events, {}); }

  AccountService service;
  FakeClock clock;
  std::shared_ptr<AuthGateState> state = std::make_shared<AuthGateState>(
      AuthGateConfig{"parleywick", service.validate_url(), service.terminate_url()}, clock);
  shell::App app;
  int tick_no = -1;  // 0 is the first tick
  std::vector<std::chrono::nanoseconds> woke;
  std::vector<std::pair<int, std::string>> events;
};

using Events = std::vector<std::pair<int, std::string>>;

TEST_F(Heartbeat, FirstTickOnlyRecordsTheTime) {
  sign_in();
  take_events();
  clock.set(5000s);  // long idle already, but the first tick decides nothing
  run(0);
  EXPECT_TRUE(take_events().empty());
  EXPECT_EQ(service.count("/api/auth/validate"), 1u);  // the sign-in's own
}

TEST_F(Heartbeat, LocksThenSignsOutWhenIdle) {
  sign_in();
  take_events();
  run(8);
  // Ticks fall every 225 s: the lock at 900 s, the idle sign-out at 1800 s.
  EXPECT_EQ(take_events(), (Events{{4, "auth:lock"}, {8, "auth:signed-out total_idle"}}));
  ASSERT_EQ(woke.size(), 9u);
  EXPECT_EQ(woke[8], 8 * kTick);
  EXPECT_EQ(service.count("/api/auth/desktop-terminate"), 1u);
  EXPECT_EQ(stored_token(), std::nullopt);
  EXPECT_EQ(nlohmann::json::parse(kx_auth_gate::auth_status(*state))["state"], "signed_out");
  // Validations at 900 s and 1800 s; the one at 1800 s finds no token.
  EXPECT_EQ(service.count("/api/auth/validate"), 2u);
}

TEST_F(Heartbeat, AbsoluteCapDespiteRunningSession) {
  sign_in();
  take_events();
  kx_auth_gate::auth_set_session_active(*state, true);
  run(128);
  EXPECT_EQ(take_events(), (Events{{128, "auth:signed-out absolute_cap"}}));
}

TEST_F(Heartbeat, FailedIdleSignOutIsLoggedAndRetried) {
  sign_in();
  take_events();
  kx_auth_gate::auth_set_session_active(*state, false);
  clock.set(1800s);  // start the heartbeat when idle is already past the limit
  store->set_faults({.removes = true});
  CaptureStderr();
  run(2);
  std::string err = GetCapturedStderr();
  EXPECT_TRUE(take_events().empty());
  EXPECT_EQ(service.count("/api/auth/desktop-terminate"), 2u);  // once per tick
  EXPECT_EQ(err.rfind("[auth-heartbeat] sign_out failed: Failed to clear auth token: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
}

TEST_F(Heartbeat, RevokedTokenSignsOutEvenWhenLocalSignOutFails) {
  sign_in();
  take_events();
  kx_auth_gate::auth_set_session_active(*state, true);
  service.on_validate({401, ""});
  store->set_faults({.removes = true});
  run(4);
  EXPECT_EQ(take_events(), (Events{{4, "auth:signed-out revoked"}}));
  EXPECT_EQ(service.count("/api/auth/desktop-terminate"), 1u);
  EXPECT_EQ(kx_auth_gate::auth_get_token_for_request(*state), "hb-token");  // the sign-in stays

  store->set_faults({});
  run(4);
  EXPECT_EQ(take_events(), (Events{{4, "auth:signed-out revoked"}}));
  EXPECT_EQ(kx_auth_gate::auth_get_token_for_request(*state), std::nullopt);
}

TEST_F(Heartbeat, NetworkUnavailableOncePerValidation) {
  sign_in();
  take_events();
  kx_auth_gate::auth_set_session_active(*state, true);
  service.on_validate({500, ""});
  CaptureStderr();
  run(8);
  std::string err = GetCapturedStderr();
  EXPECT_EQ(take_events(), (Events{{4, "auth:network-unavailable"}, {8, "auth:network-unavailable"}}));
  EXPECT_EQ(err,
            "[kx-auth-gate] validate unexpected status: 500\n"
            "[kx-auth-gate] validate unexpected status: 500\n");
  EXPECT_EQ(nlohmann::json::parse(kx_auth_gate::auth_status(*state))["state"], "authenticated");
}

TEST_F(Heartbeat, ValidationWhileLockedKeepsTheLock) {
  sign_in();
  take_events();
  run(4);  // lock and a valid answer at the same tick
  EXPECT_EQ(take_events(), (Events{{4, "auth:lock"}}));
  EXPECT_EQ(nlohmann::json::parse(kx_auth_gate::auth_status(*state))["state"], "locked");
}

TEST_F(Heartbeat, MissedTicksComeInABurst) {
  sign_in();
  take_events();
  kx_auth_gate::auth_set_session_active(*state, true);
  // The validation at 900 s hangs for 500 s.
  service.on_validate({200, R"({"user_id":"u","expires_at":"e"})", 0ms, [this] { clock.advance(500s); }});
  run(8);
  ASSERT_EQ(woke.size(), 9u);
  // Ticks 5 and 6 (due at 1125 s and 1350 s) come at once at 1400 s; the rest keep the schedule.
  EXPECT_EQ(woke[4], 900s);
  EXPECT_EQ(woke[5], 1400s);
  EXPECT_EQ(woke[6], 1400s);
  EXPECT_EQ(woke[7], 7 * kTick);
  // 1800 s is 900 s after the validation began: the next one is due there.
  EXPECT_EQ(service.count("/api/auth/validate"), 3u);
}

TEST_F(Heartbeat, IdleErrorDoesNotSkipValidation) {
  sign_in();
  take_events();
  state->session_lock().poison();
  service.on_validate({500, ""});
  CaptureStderr();
  run(4);
  std::string err = GetCapturedStderr();
  EXPECT_EQ(take_events(), (Events{{4, "auth:network-unavailable"}}));
  EXPECT_NE(err.find("[auth-heartbeat] tick failed: poisoned lock: another task failed inside\n"), std::string::npos)
      << err;
}

TEST_F(Heartbeat, SignedOutValidationSendsNothing) {
  run(8);
  EXPECT_TRUE(take_events().empty());
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace
