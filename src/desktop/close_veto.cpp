#include "desktop/close_veto.hpp"

namespace pw {

void on_main_window_event(shell::App& app, const CloseInProgress& close_in_progress, shell::WindowEvent& ev,
                          const CloseTask& task) {
  if (ev.kind != shell::WindowEvent::Kind::CloseRequested) return;
  if (close_in_progress->load()) return;
  ev.prevent_close();
  app.spawn([app, flag = close_in_progress, task] { task(app, flag); });
}

}  // namespace pw
