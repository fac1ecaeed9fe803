/*
 * Runs the window-close sign-out against an app with a fake window, the loopback account service
 * and the in-memory credential store. The tests sign in or not, make the service slow or the store
 * fail, then call the task directly and time it. In each case the flag or the window's close count
 * shows that closing went ahead, whatever happened to the sign-out.
 */
#include <gtest/gtest.h>

#include "auth/window_close_signout.hpp"
#include "kx_auth_gate/commands.hpp"
#include "support.hpp"

namespace {

using namespace gate_test;

// Counts close() calls; showing, focusing and event hooks do nothing, as these tests look just at
// closing.
class FakeWindow : public shell::Window {
 public:
  const std::string& label() const override { return label_; }
  void show() override {}
  void set_focus() override {}
  void close() override { ++closes; }
  void on_window_event(std::function<void(shell::WindowEvent&)>) override {}
  std::atomic<int> closes{0};

 private:
  std::string label_ = "main";
};

class WindowClose : public WithMemoryStore {
 protected:
  // The base goes first, so the in-memory store is in place before a test signs in through the
  // state.
  void SetUp() override {
    WithMemoryStore::SetUp();
    app.manage(state);
    app.add_window(window);
    app.listen("auth:signed-out", [this](const nlohmann::json& p) { reasons.push_back(p); });
  }

  // Runs the task; answers how long it took.
  std::chrono::steady_clock::duration close() {
    auto start = std::chrono::steady_clock::now();
    pw::sign_out_on_window_close(app, flag);
    return std::chrono::steady_clock::now() - start;
  }

  AccountService service;
  // Needs the service's port, so it must stay declared after `service`.
  std::shared_ptr<AuthGateState> state =
      std::make_shared<AuthGateState>(AuthGateConfig{"parleywick", service.validate_url(), service.terminate_url()});
  shell::App app;
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
  std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
  std::vector<nlohmann::json> reasons;
};

// With no token there is nothing to end remotely, yet the signed-out event is still sent.
TEST_F(WindowClose, SignedOutSendsNothingAndCloses) {
  close();
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(reasons, std::vector<nlohmann::json>{"window-closed"});
  EXPECT_TRUE(flag->load());
  EXPECT_EQ(window->closes, 1);
}

TEST_F(WindowClose, SilentServiceHoldsTheCloseTwoSeconds) {
  kx_auth_gate::auth_sign_in(nullptr, *state, "wc-token");
  // The reply would take 10 s, so a close within 3 s proves that the task gave up waiting, and at
  // least 1.9 s that it did wait.
  service.on_terminate({200, R"({"terminated":true})", 10000ms});
  CaptureStderr();
  auto took = close();
  EXPECT_EQ(GetCapturedStderr(), "");  // an abandoned request writes nothing
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 3000ms);
  EXPECT_EQ(service.count("/api/auth/desktop-terminate"), 1u);
  EXPECT_EQ(reasons, std::vector<nlohmann::json>{"window-closed"});
  // The local token goes even though the service never confirmed.
  EXPECT_EQ(stored_token(), std::nullopt);
  EXPECT_EQ(window->closes, 1);
}

TEST_F(WindowClose, PromptServiceClosesAtOnce) {
  kx_auth_gate::auth_sign_in(nullptr, *state, "wc-token");
  EXPECT_LT(close(), 1000ms);
  EXPECT_EQ(service.count("/api/auth/desktop-terminate"), 1u);
  EXPECT_EQ(window->closes, 1);
}

TEST_F(WindowClose, FailedLocalSignOutStillCloses) {
  kx_auth_gate::auth_sign_in(nullptr, *state, "wc-token");
  // Makes removal from the store fail, so the local sign-out throws after a normal sign-in.
  store->set_faults({.removes = true});
  CaptureStderr();
  close();
  std::string err = GetCapturedStderr();
  EXPECT_EQ(err.rfind("[auth] sign_out on window close failed: Failed to clear auth token: ", 0), 0u) << err;
  EXPECT_EQ(err.find("wc-token"), std::string::npos);
  // No signed-out event, since the token could not be removed; the flag and the close still
  // follow.
  EXPECT_TRUE(reasons.empty());
  EXPECT_TRUE(flag->load());
  EXPECT_EQ(window->closes, 1);
}

TEST_F(WindowClose, NoWindowLeftIsFine) {
  // The fixture still holds the window, so a stray close() would show in its count.
  app.remove_window("main");
  close();
  EXPECT_TRUE(flag->load());
  EXPECT_EQ(window->closes, 0);
}

}  // namespace
