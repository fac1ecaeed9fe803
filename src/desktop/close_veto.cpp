#include "desktop/close_veto.hpp"

#include <iostream>
#include <system_error>

namespace pw {

void on_main_window_event(shell::App& app, const CloseInProgress& close_in_progress, shell::WindowEvent& ev,
                          const CloseTask& task) {
  if (ev.kind != shell::WindowEvent::Kind::CloseRequested) return;
  if (close_in_progress->load()) return;
  try {
    app.spawn([app, flag = close_in_progress, task] { task(app, flag); });
  } catch (const std::system_error& e) {
    // No worker for the sign-out (process limits): the window closes as it is.
    std::cerr << "[close] the sign-out at close could not start: " << e.what() << "\n";
    return;
  }
  ev.prevent_close();
}

}  // namespace pw
