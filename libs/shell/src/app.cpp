/*
 * Keeps the application's shared state and passes events, tasks and windows between threads. The
 * state lives in one Inner behind a shared pointer, where managed values, listeners, windows and
 * hooks each have their own mutex. An emitted event goes to the native listeners first and then to
 * the page through a hook. Hooks and listeners are copied out under their lock and called after it
 * is released, so they may call back into App.
 */
#include "shell/app.hpp"

#include <algorithm>
#include <map>
#include <thread>
#include <vector>

#include "platform/folders.hpp"
#include "shell/workers.hpp"

namespace shell {

struct App::Inner {
  mutable std::mutex state_mu;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states;

  std::mutex listeners_mu;
  // Ids count up from 1 and are not reused after unlisten, so a stale id cannot remove a later
  // listener.
  ListenerId next_listener = 1;
  std::map<ListenerId, std::pair<std::string, std::shared_ptr<std::function<void(const Json&)>>>> listeners;

  mutable std::mutex windows_mu;
  std::map<std::string, std::shared_ptr<Window>> windows;

  std::mutex hooks_mu;
  AppHooks hooks;

  // The application's, handed in; the folders below need it.
  std::string identifier;

  WorkerPool workers;
};

App::App() : inner_(std::make_shared<Inner>()) {}

bool App::manage_erased(std::type_index t, std::shared_ptr<void> v) {
  std::lock_guard lock(inner_->state_mu);
  // emplace keeps the first value of a type: managing a second one answers false and leaves the
  // stored value, so pointers already handed out stay current.
  return inner_->states.emplace(t, std::move(v)).second;
}

std::shared_ptr<void> App::state_erased(std::type_index t) const {
  std::lock_guard lock(inner_->state_mu);
  auto it = inner_->states.find(t);
  return it == inner_->states.end() ? nullptr : it->second;
}

ListenerId App::listen(const std::string& event, std::function<void(const Json&)> fn) {
  std::lock_guard lock(inner_->listeners_mu);
  ListenerId id = inner_->next_listener++;
  inner_->listeners.emplace(id,
                            std::make_pair(event, std::make_shared<std::function<void(const Json&)>>(std::move(fn))));
  return id;
}

void App::unlisten(ListenerId id) {
  std::lock_guard lock(inner_->listeners_mu);
  inner_->listeners.erase(id);
}

void App::emit(const std::string& event, const Json& payload) {
  // Listeners run outside the lock so that one may listen or emit in turn.
  std::vector<std::shared_ptr<std::function<void(const Json&)>>> targets;
  {
    std::lock_guard lock(inner_->listeners_mu);
    // The map is ordered by id, so listeners run in the order they were added. The copied pointers
    // keep each function alive: one that is removed by an earlier listener during this emit still
    // runs once more, and one added meanwhile waits for the next emit.
    for (auto& [id, entry] : inner_->listeners)
      if (entry.first == event) targets.push_back(entry.second);
  }
  for (auto& fn : targets) (*fn)(payload);
  std::function<void(const std::string&, const Json&)> to_page;
  {
    std::lock_guard lock(inner_->hooks_mu);
    to_page = inner_->hooks.emit_to_page;
  }
  if (to_page) to_page(event, payload);
}

void App::spawn(std::function<void()> task) const { inner_->workers.submit(std::move(task)); }

void App::run_on_main(std::function<void()> fn) const {
  std::function<void(std::function<void()>)> post;
  {
    std::lock_guard lock(inner_->hooks_mu);
    post = inner_->hooks.post_to_main;
  }
  if (post)
    post(std::move(fn));
  else
    fn();  // no event loop (unit tests): run in place
}

std::shared_ptr<Window> App::window(const std::string& label) const {
  std::lock_guard lock(inner_->windows_mu);
  auto it = inner_->windows.find(label);
  return it == inner_->windows.end() ? nullptr : it->second;
}

void App::add_window(std::shared_ptr<Window> w) {
  std::lock_guard lock(inner_->windows_mu);
  // std::move is only a cast here, so label() still reads a valid window. A window already under
  // that label is replaced.
  inner_->windows[w->label()] = std::move(w);
}

void App::remove_window(const std::string& label) {
  std::lock_guard lock(inner_->windows_mu);
  inner_->windows.erase(label);
}

static std::filesystem::path app_dir(const std::optional<std::filesystem::path>& base, const std::string& id) {
  // Without an identifier the folder would be the base itself, shared with every other program.
  return base && !id.empty() ? *base / id : std::filesystem::path();
}

// Lies under the configuration home despite the name. Callers must expect an empty path when there
// is no base folder or identifier.
std::filesystem::path App::app_data_dir() const { return app_dir(pw::platform::config_home(), inner_->identifier); }

std::filesystem::path App::app_local_data_dir() const { return app_dir(pw::platform::data_home(), inner_->identifier); }

// Takes no lock, so it belongs before other threads ask for the folders.
void App::set_identifier(std::string id) { inner_->identifier = std::move(id); }

WeakApp App::weak() const {
  WeakApp w;
  w.inner_ = inner_;
  return w;
}

void App::set_hooks(AppHooks hooks) {
  std::lock_guard lock(inner_->hooks_mu);
  inner_->hooks = std::move(hooks);
}

}  // namespace shell
