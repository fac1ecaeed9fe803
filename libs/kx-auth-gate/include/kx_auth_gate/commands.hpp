// The eight sign-in commands. Each returns its result or throws
// shell::CommandError with the sentence for the page.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "kx_auth_gate/gate.hpp"

namespace kx_auth_gate {

using Emit = std::function<void(const std::string& event, const nlohmann::json& payload)>;

// JSON text of the status, members in their fixed order.
std::string auth_status(AuthGateState& state);
void auth_lock(AuthGateState& state);
void auth_unlock(AuthGateState& state);
void auth_record_input_activity(AuthGateState& state);
std::optional<std::string> auth_get_token_for_request(AuthGateState& state);
void auth_set_session_active(AuthGateState& state, bool active);
void auth_sign_in(const Emit& emit, AuthGateState& state, const std::string& token);
void auth_sign_out(const Emit& emit, AuthGateState& state);

// Emits, ignoring any failure of the emit itself.
void emit_quietly(const Emit& emit, const std::string& event, const nlohmann::json& payload);

}  // namespace kx_auth_gate
