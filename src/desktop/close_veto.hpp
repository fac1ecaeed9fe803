// The close veto of window "main": every close request waits for the sign-out
// task while the close-in-progress flag is clear; the task sets it and closes again.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "shell/app.hpp"

namespace pw {

using CloseInProgress = std::shared_ptr<std::atomic<bool>>;
// Receives its own copies of the handle and the flag; runs on a worker.
using CloseTask = std::function<void(shell::App app, CloseInProgress flag)>;

void on_main_window_event(shell::App& app, const CloseInProgress& close_in_progress, shell::WindowEvent& ev,
                          const CloseTask& task);

}  // namespace pw
