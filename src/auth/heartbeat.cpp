/*
 * Ticks four times per validation interval: each tick looks up the gate state, applies the idle
 * policy, and validates the held token once a full interval has passed since the last validation.
 * Outcomes go out as app events. A failed idle decision, lock or local sign-out is caught here, so
 * the loop reaches its next tick.
 */
#include "auth/heartbeat.hpp"

#include <cstdlib>
#include <exception>
#include <thread>

#include "kx_auth_gate/commands.hpp"

namespace pw {

namespace {

using kx_auth_gate::AuthGateState;
using kx_auth_gate::IdleDecision;
using kx_auth_gate::Instant;
using kx_auth_gate::log_line;

void emit(shell::App& app, const std::string& event, const nlohmann::json& payload) {
  kx_auth_gate::emit_quietly([&app](const std::string& e, const nlohmann::json& p) { app.emit(e, p); }, event, payload);
}

// Its outcome is only logged by the request itself.
void end_remote_session(AuthGateState& state) {
  try {
    state.terminate_remote_session();
  } catch (const std::exception&) {
  }
}

// The remote session is ended first and its failure ignored, but the event goes out only after the
// local sign-out succeeds. Listeners are therefore not told of a sign-out that did not happen.
void sign_out_idle(shell::App& app, AuthGateState& state, const char* reason) {
  end_remote_session(state);
  try {
    state.sign_out_gate();
  } catch (const std::exception& e) {
    // The sign-in stays; the next tick decides again.
    log_line("[auth-heartbeat] sign_out failed: ", e.what());
    return;
  }
  emit(app, "auth:signed-out", reason);
}

void apply_idle_policy(shell::App& app, AuthGateState& state, Instant now) {
  IdleDecision decision;
  // Both calls share one handler: if either throws there is no decision to act on, and this tick
  // changes nothing.
  try {
    const bool active = state.is_session_active();
    decision = state.evaluate_idle(now, active);
  } catch (const std::exception& e) {
    log_line("[auth-heartbeat] tick failed: ", e.what());
    return;
  }
  switch (decision) {
    case IdleDecision::SignOutTotalIdle: sign_out_idle(app, state, "total_idle"); break;
    case IdleDecision::SignOutAbsoluteCap: sign_out_idle(app, state, "absolute_cap"); break;
    // The lock event follows a successful lock only; after a failure the inner break leaves the
    // switch before the emit.
    case IdleDecision::Lock: try { state.lock_session(now);
      } catch (const std::exception& e) {
        log_line("[auth-heartbeat] lock failed: ", e.what());
        break;
      }
      emit(app, "auth:lock", nullptr);
      break;
    case IdleDecision::NoAction: break;
  }
}

void validate_held_token(shell::App& app, AuthGateState& state) {
  std::optional<std::string> token;
  try {
    token = state.current_token();
  } catch (const std::exception& e) {
    log_line("[auth-heartbeat] validate failed: ", e.what());
    return;
  }
  // With no token held there is nothing to validate, and no event goes out.
  if (!token) return;
  switch (state.validator().validate_token(*token).kind) {
    case kx_auth_gate::ValidateOutcome::Kind::Valid: break;
    case kx_auth_gate::ValidateOutcome::Kind::Invalid:
      // The remote end first, while the token is still held; "revoked" goes out
      // whatever the local sign-out gives.
      end_remote_session(state);
      try {
        state.sign_out_gate();
      } catch (const std::exception&) {
      }
      emit(app, "auth:signed-out", "revoked");
      break;
    // An unavailable validator is no refusal: the session stays and only the event is sent.
    case kx_auth_gate::ValidateOutcome::Kind::Unavailable: emit(app, "auth:network-unavailable", nullptr); break;
  }
}

// Aborts when the state was not managed before the heartbeat's first tick. The returned pointer
// keeps the state alive for the length of the tick.
std::shared_ptr<AuthGateState> gate_state(const shell::App& app) {
  auto state = app.try_state<AuthGateState>();
  if (!state) {
    log_line("[auth-heartbeat] fatal: ", "the sign-in gate's state is not managed");
    std::abort();
  }
  return state;
}

}  // namespace

void run_auth_heartbeat_with(shell::App app, HeartbeatTimer timer) {
  const auto period = AuthGateState::idle_policy().validate_interval;
  // A validation interval of 60 s gives a tick of 15 s.
  const auto tick = period / 4;
  const Instant start = timer.now();
  // The first tick is due at once and only starts the validation count.
  timer.sleep_until(start);
  Instant last_validation_at = timer.now();
  // Ticks keep to start + k * tick; missed ones come at once, one after another.
  for (long long k = 1; timer.keep_going(); ++k) {
    timer.sleep_until(start + k * tick);
    auto state = gate_state(app);
    // Read after the wait, so a late tick is judged by the real time and not by the time it was
    // due.
    const Instant now = timer.now();
    apply_idle_policy(app, *state, now);
    if (kx_auth_gate::elapsed(last_validation_at, now) >= period) {
      // Set before the call and whatever its outcome, so after an unavailable answer the next try
      // comes a full period later, not on the next tick.
      last_validation_at = now;
      validate_held_token(app, *state);
    }
  }
}

void run_auth_heartbeat(shell::App app) {
  run_auth_heartbeat_with(std::move(app), HeartbeatTimer{
                                              [] { return std::chrono::steady_clock::now(); },
                                              [](Instant t) { std::this_thread::sleep_until(t); },
                                              [] { return true; },
                                          });
}

}  // namespace pw
