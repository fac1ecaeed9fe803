#include "kx_auth_gate/commands.hpp"

namespace kx_auth_gate {

void emit_quietly(const Emit& emit, const std::string& event, const nlohmann::json& payload) {
  try {
    if (emit) emit(event, payload);
  } catch (...) {
    // A failed emit changes neither the state nor the reply.
  }
}

std::string auth_status(AuthGateState& state) { return state.auth_status_snapshot().to_json(); }

void auth_lock(AuthGateState& state) { state.lock_session(state.now()); }

void auth_unlock(AuthGateState& state) { state.unlock_session(state.now()); }

void auth_record_input_activity(AuthGateState& state) { state.record_activity(state.now()); }

std::optional<std::string> auth_get_token_for_request(AuthGateState& state) { return state.current_token(); }

void auth_set_session_active(AuthGateState& state, bool active) { state.set_session_active(active); }

void auth_sign_in(const Emit& emit, AuthGateState& state, const std::string& token) {
  state.sign_in_gate(token);
  emit_quietly(emit, "auth:signed-in", nullptr);
}

void auth_sign_out(const Emit& emit, AuthGateState& state) {
  try {
    state.terminate_remote_session();
  } catch (const std::exception&) {
    // Ending the remote session is best effort; only the local sign-out counts.
  }
  state.sign_out_gate();
  emit_quietly(emit, "auth:signed-out", "user");
}

}  // namespace kx_auth_gate
