// The sign-in gate's state: signed out, authenticated or locked, with its clock,
// the idle policy, the held session token and the local sign-out.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kx_auth_gate/validator.hpp"
#include "shell/app.hpp"

namespace kx_auth_gate {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;
// The gate's monotonic clock; tests put a clock of their own in its place.
using Clock = std::function<Instant()>;

struct AuthGateConfig {
  std::string app_id;
  std::string validate_url;
  std::string terminate_url;
  // Ends the sign-in network sentence; the application's build setting.
  std::string support_address{};
};

struct IdlePolicy {
  std::chrono::seconds idle_lock_after;
  std::chrono::seconds total_idle_limit;
  std::chrono::seconds absolute_cap;
  std::chrono::seconds validate_interval;
};

enum class AuthStateKind { SignedOut, Authenticated, Locked };

struct AuthSession {
  AuthStateKind kind = AuthStateKind::SignedOut;
  // Meaningful only outside SignedOut.
  Instant current_state_since{};
  Instant authenticated_since{};
};

struct ActivityTracker {
  const IdlePolicy* policy;
  std::optional<Instant> last_input_at;
};

enum class IdleDecision { SignOutTotalIdle, SignOutAbsoluteCap, NoAction, Lock };

struct AuthStatus {
  std::string state;
  std::string profile = "prod";
  bool is_nonprod = false;
  std::optional<std::uint64_t> authenticated_since_secs_ago;
  std::optional<std::uint64_t> current_state_since_secs_ago;

  // Compact, members in the order above.
  std::string to_json() const;
};

// Zero when earlier is not before now.
Duration elapsed(Instant earlier, Instant now);

// Pure: reads no clock and takes no lock.
IdleDecision evaluate_idle_policy(const ActivityTracker& activity, Instant now, const AuthSession& session,
                                  bool session_active);

// One line on standard error: the tagged text, the detail and a line feed.
void log_line(std::string_view text, std::string_view detail);

inline constexpr const char* kTokenUser = "auth-gate-token";
inline constexpr const char* kAuthFailed = "Authentication failed. Please sign in again.";

// Every operation that takes a lock fails with shell::CommandError carrying the
// poisoned-lock sentence once that lock is poisoned; the other failures are
// CommandError sentences as well.
class AuthGateState {
 public:
  explicit AuthGateState(AuthGateConfig config, Clock clock = &std::chrono::steady_clock::now);

  static const IdlePolicy& idle_policy();

  Instant now() const { return clock_(); }
  const std::string& credential_service() const { return credential_service_; }
  const Validator& validator() const { return validator_; }
  std::string network_unavailable_sentence() const;

  std::optional<std::string> current_token();
  bool is_session_active() const { return session_active_.load(); }
  void set_session_active(bool active) { session_active_.store(active); }

  void record_activity(Instant now);
  void lock_session(Instant now);
  void unlock_session(Instant now);
  IdleDecision evaluate_idle(Instant now, bool session_active);
  AuthStatus auth_status_snapshot();

  // Validate, store the token, become authenticated.
  void sign_in_gate(const std::string& token);
  // Remove the stored token, become signed out; a missing entry is no failure.
  void sign_out_gate();
  // Ends the remote session of the held token; NoSidInToken without sending when
  // none is held; nullopt only when the deadline passed first.
  std::optional<TerminateOutcome> terminate_remote_session(Deadline deadline = {});

  void store_auth_token(const std::string& token);
  void clear_auth_token();

  // The three locks, for tests that need a poisoned one.
  shell::PoisonableMutex& session_lock() { return session_mu_; }
  shell::PoisonableMutex& activity_lock() { return activity_mu_; }
  shell::PoisonableMutex& token_lock() { return token_mu_; }

 private:
  const std::string credential_service_;
  const Validator validator_;
  const std::string support_address_;
  const Clock clock_;

  shell::PoisonableMutex session_mu_;
  AuthSession session_;
  shell::PoisonableMutex activity_mu_;
  ActivityTracker activity_;
  shell::PoisonableMutex token_mu_;
  std::optional<std::string> token_;
  std::atomic<bool> session_active_{false};
};

}  // namespace kx_auth_gate
