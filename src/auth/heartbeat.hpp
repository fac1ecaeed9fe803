// The sign-in gate's background task: the idle policy every tick, the held
// token's validation every validate interval.
#pragma once

#include <functional>

#include "kx_auth_gate/gate.hpp"
#include "shell/app.hpp"

namespace pw {

// Never returns; started once as a detached task.
void run_auth_heartbeat(shell::App app);

// The timer behind the heartbeat, replaceable in tests.
struct HeartbeatTimer {
  std::function<kx_auth_gate::Instant()> now;
  std::function<void(kx_auth_gate::Instant)> sleep_until;
  // Asked before each wait; the application's timer always goes on.
  std::function<bool()> keep_going;
};

void run_auth_heartbeat_with(shell::App app, HeartbeatTimer timer);

}  // namespace pw
