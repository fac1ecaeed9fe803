// Closing the main window ends the desktop session at the account service (2 s
// at most), signs out locally, then closes the window for good.
#pragma once

#include <atomic>
#include <memory>

#include "shell/app.hpp"

namespace pw {

void sign_out_on_window_close(shell::App app, std::shared_ptr<std::atomic<bool>> close_in_progress);

}  // namespace pw
