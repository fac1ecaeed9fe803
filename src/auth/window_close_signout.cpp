#include "auth/window_close_signout.hpp"

#include <chrono>
#include <cstdlib>
#include <exception>

#include "kx_auth_gate/commands.hpp"

namespace pw {

void sign_out_on_window_close(shell::App app, std::shared_ptr<std::atomic<bool>> close_in_progress) {
  auto state = app.try_state<kx_auth_gate::AuthGateState>();
  if (!state) {
    kx_auth_gate::log_line("[auth] fatal: ", "the sign-in gate's state is not managed");
    std::abort();
  }
  // A slow account service may hold the close back this long and no longer.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  try {
    state->terminate_remote_session(deadline);
  } catch (const std::exception&) {
  }
  try {
    state->sign_out_gate();
    kx_auth_gate::emit_quietly([&app](const std::string& e, const nlohmann::json& p) { app.emit(e, p); },
                               "auth:signed-out", "window-closed");
  } catch (const std::exception& e) {
    kx_auth_gate::log_line("[auth] sign_out on window close failed: ", e.what());
  }
  // Set before the close request, so the handler lets that request pass.
  close_in_progress->store(true);
  if (auto main = app.window("main")) {
    try {
      main->close();
    } catch (const std::exception&) {
    }
  }
}

}  // namespace pw
