/*
 * Holds the signed-out, authenticated and locked states and moves between them on request. Sign-in
 * asks the account service first, then writes the credential entry, then the session and the token
 * in memory; sign-out removes the credential entry before it touches memory, so a throwing
 * credential step leaves the held state as it was. The session, the last input and the token each
 * have their own lock, and no lock is held during a remote request. Idle evaluation only returns a
 * decision; the caller has to act on it.
 */
#include "kx_auth_gate/gate.hpp"

#include <cstdio>

#include "platform/credential_store.hpp"

namespace kx_auth_gate {

namespace {

// Filled by position: lock after 15 minutes idle, sign out after 30 minutes idle, cap of 8 hours
// since sign-in, validate interval of 15 minutes.
constexpr IdlePolicy kIdlePolicy{
    std::chrono::seconds(900),
    std::chrono::seconds(1800),
    std::chrono::seconds(28800),
    std::chrono::seconds(900),
};

const char* kind_label(AuthStateKind kind) {
  switch (kind) {
    case AuthStateKind::Authenticated: return "authenticated";
    case AuthStateKind::Locked: return "locked";
    case AuthStateKind::SignedOut: break;
  }
  return "signed_out";
}

// Cuts toward zero, so 1.9 s counts as 1. The duration must not be negative, or the unsigned cast
// would give a huge number; elapsed() sees to that.
std::uint64_t whole_seconds(Duration d) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

}  // namespace

Duration elapsed(Instant earlier, Instant now) { return now > earlier ? now - earlier : Duration::zero(); }

// The order of the tests decides. Signed in at 0 s with the last input at 1000 s, an authenticated
// session gives Lock from 1900 s and SignOutTotalIdle from 2800 s; the cap applies from 28800 s
// whatever the input.
IdleDecision evaluate_idle_policy(const ActivityTracker& activity, Instant now, const AuthSession& session,
                                  bool session_active) {
  if (session.kind == AuthStateKind::SignedOut) return IdleDecision::NoAction;
  const IdlePolicy& policy = *activity.policy;
  // Tested before session_active, so an active session suspends the idle limits but not the cap.
  if (elapsed(session.authenticated_since, now) >= policy.absolute_cap) return IdleDecision::SignOutAbsoluteCap;
  if (session_active) return IdleDecision::NoAction;
  Instant base = session.authenticated_since;
  // Input from before this sign-in must not count, or an old timestamp could sign the user out at
  // once.
  if (activity.last_input_at && *activity.last_input_at > base) base = *activity.last_input_at;
  const Duration idle = elapsed(base, now);
  // Comes before the Locked test so that a locked session still runs into sign-out, and before the
  // lock limit because 1800 s idle meets that one too.
  if (idle >= policy.total_idle_limit) return IdleDecision::SignOutTotalIdle;
  if (session.kind == AuthStateKind::Locked) return IdleDecision::NoAction;
  return idle >= policy.idle_lock_after ? IdleDecision::Lock : IdleDecision::NoAction;
}

std::string AuthStatus::to_json() const {
  // Built by hand: the member order is fixed, not sorted.
  auto count = [](const std::optional<std::uint64_t>& v) { return v ? std::to_string(*v) : std::string("null"); };
  return "{\"state\":" + nlohmann::json(state).dump() + ",\"profile\":" + nlohmann::json(profile).dump() +
         ",\"is_nonprod\":" + (is_nonprod ? "true" : "false") +
         ",\"authenticated_since_secs_ago\":" + count(authenticated_since_secs_ago) +
         ",\"current_state_since_secs_ago\":" + count(current_state_since_secs_ago) + "}";
}

void log_line(std::string_view text, std::string_view detail) {
  // One write, so that lines of concurrent tasks do not interleave.
  std::string line;
  line.reserve(text.size() + detail.size() + 1);
  line.append(text).append(detail).push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

AuthGateState::AuthGateState(AuthGateConfig config, Clock clock)
    : credential_service_("com.marrowfold." + config.app_id + ".auth-gate"),
      validator_(std::move(config.validate_url), std::move(config.terminate_url)),
      support_address_(std::move(config.support_address)),
      clock_(std::move(clock)),
      activity_{&kIdlePolicy, std::nullopt} {}

const IdlePolicy& AuthGateState::idle_policy() { return kIdlePolicy; }

std::string AuthGateState::network_unavailable_sentence() const {
  return "Network temporarily unavailable. Check your connection and try again. If this continues, contact " +
         support_address_ + ".";
}

std::optional<std::string> AuthGateState::current_token() {
  auto guard = token_mu_.lock();
  return token_;
}

void AuthGateState::record_activity(Instant now) {
  auto guard = activity_mu_.lock();
  activity_.last_input_at = now;
}

void AuthGateState::lock_session(Instant now) {
  auto guard = session_mu_.lock();
  // A repeated lock returns here, so the time since locking does not start again.
  if (session_.kind != AuthStateKind::Authenticated) return;
  session_.kind = AuthStateKind::Locked;
  session_.current_state_since = now;
}

// authenticated_since stays, so locking and unlocking does not extend the absolute cap.
void AuthGateState::unlock_session(Instant now) {
  auto guard = session_mu_.lock();
  if (session_.kind != AuthStateKind::Locked) return;
  session_.kind = AuthStateKind::Authenticated;
  session_.current_state_since = now;
}

IdleDecision AuthGateState::evaluate_idle(Instant now, bool session_active) {
  {
    auto session_guard = session_mu_.lock();
    try {
      // Session lock first, then activity: this is the one place here that holds two, and code
      // that also needs both must keep this order to avoid a deadlock.
      auto activity_guard = activity_mu_.lock();
      return evaluate_idle_policy(activity_, now, session_, session_active);
    } catch (const shell::CommandError&) {
      // Rethrown below: unwinding through the session guard would poison it too.
    }
  }
  throw shell::CommandError(shell::PoisonableMutex::kPoisoned);
}

AuthStatus AuthGateState::auth_status_snapshot() {
  auto guard = session_mu_.lock();
  const Instant now = clock_();
  AuthStatus status;
  status.state = kind_label(session_.kind);
  // Sign-out changes only the kind and leaves old times behind, so they are reported only outside
  // SignedOut.
  if (session_.kind != AuthStateKind::SignedOut) {
    status.authenticated_since_secs_ago = whole_seconds(elapsed(session_.authenticated_since, now));
    status.current_state_since_secs_ago = whole_seconds(elapsed(session_.current_state_since, now));
  }
  return status;
}

void AuthGateState::sign_in_gate(const std::string& token) {
  const ValidateOutcome outcome = validator_.validate_token(token);
  if (outcome.kind == ValidateOutcome::Kind::Unavailable) throw shell::CommandError(network_unavailable_sentence());
  if (outcome.kind == ValidateOutcome::Kind::Invalid) throw shell::CommandError(kAuthFailed);
  // The answer's values are not used: the idle policy alone bounds the sign-in.
  store_auth_token(token);
  const Instant now = clock_();
  {
    auto guard = session_mu_.lock();
    session_.kind = AuthStateKind::Authenticated;
    session_.current_state_since = now;
    session_.authenticated_since = now;
  }
  {
    auto guard = token_mu_.lock();
    token_ = token;
  }
  // A flag left over from an earlier session would hold off the idle limits of the new one.
  session_active_.store(false);
}

void AuthGateState::sign_out_gate() {
  clear_auth_token();
  {
    auto guard = session_mu_.lock();
    session_.kind = AuthStateKind::SignedOut;
  }
  {
    auto guard = token_mu_.lock();
    token_.reset();
  }
  session_active_.store(false);
}

namespace {

pw::platform::CredentialEntry open_token_entry(const std::string& service) {
  try {
    return pw::platform::CredentialEntry(service, kTokenUser);
  } catch (const pw::platform::CredentialError& e) {
    throw shell::CommandError(std::string("Failed to open credential entry: ") + e.what());
  }
}

}  // namespace

void AuthGateState::store_auth_token(const std::string& token) {
  const auto entry = open_token_entry(credential_service_);
  try {
    entry.set_password(token);
  } catch (const pw::platform::CredentialError& e) {
    throw shell::CommandError(std::string("Failed to store auth token: ") + e.what());
  }
}

void AuthGateState::clear_auth_token() {
  const auto entry = open_token_entry(credential_service_);
  try {
    entry.delete_credential();
  } catch (const pw::platform::CredentialError& e) {
    // Without this exception a sign-out with nothing stored would throw before the session is
    // reset.
    if (e.kind() != pw::platform::CredentialError::Kind::NoMatchingEntry)
      throw shell::CommandError(std::string("Failed to clear auth token: ") + e.what());
  }
}

std::optional<TerminateOutcome> AuthGateState::terminate_remote_session(Deadline deadline) {
  // Works on a copy, so the token lock is free while the request runs.
  std::optional<std::string> token = current_token();
  if (!token) return TerminateOutcome::NoSidInToken;
  return validator_.terminate_token(*token, deadline);
}

}  // namespace kx_auth_gate
