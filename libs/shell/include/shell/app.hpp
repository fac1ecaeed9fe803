// The application handle: state by type, events, windows, worker runtime and
// per-user folders. Knows nothing of GTK; the backend plugs in through AppHooks.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "shell/errors.hpp"

namespace shell {

using Json = nlohmann::json;

struct WindowEvent {
  enum class Kind { CloseRequested, Destroyed, Other };
  Kind kind = Kind::Other;
  bool close_prevented = false;
  void prevent_close() { close_prevented = true; }
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  // All three may be called from any thread; they run on the event-loop thread.
  virtual void show() = 0;
  virtual void set_focus() = 0;
  // Raises an ordinary close request, which the window-event handler may veto.
  virtual void close() = 0;
  // One handler per window, called on the event-loop thread.
  virtual void on_window_event(std::function<void(WindowEvent&)> handler) = 0;
};

using ListenerId = std::uint64_t;

class App;
class WeakApp;

// What the GTK backend (or a test) provides to the platform-neutral core.
struct AppHooks {
  // Runs fn on the event-loop thread (queued; never inline).
  std::function<void(std::function<void()>)> post_to_main;
  // Delivers an emitted event to the page's listeners.
  std::function<void(const std::string& event, const Json& payload)> emit_to_page;
};

class App {
 public:
  App();  // a fresh, empty application (tests use it directly)

  // Application state: one value per type, the first registration wins.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return manage_erased(std::type_index(typeid(T)), std::move(value));
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    return std::static_pointer_cast<T>(state_erased(std::type_index(typeid(T))));
  }

  // Native listeners run synchronously on the emitting thread, then the page hears it.
  ListenerId listen(const std::string& event, std::function<void(const Json&)> fn);
  void unlisten(ListenerId id);
  void emit(const std::string& event, const Json& payload);

  // A detached task on a worker of its own (an idle one or a new thread): a
  // blocked task never holds up another. Throws std::system_error when no
  // thread can be started.
  void spawn(std::function<void()> task) const;
  void run_on_main(std::function<void()> fn) const;

  std::shared_ptr<Window> window(const std::string& label) const;
  void add_window(std::shared_ptr<Window> w);
  void remove_window(const std::string& label);

  // $XDG_CONFIG_HOME (or ~/.config) and $XDG_DATA_HOME (or ~/.local/share), each
  // + the identifier that the application sets; empty without an identifier or
  // when neither the variable nor HOME gives an absolute folder.
  std::filesystem::path app_data_dir() const;
  std::filesystem::path app_local_data_dir() const;
  void set_identifier(std::string id);

  void set_hooks(AppHooks hooks);

  // A handle that does not keep the application alive (see WeakApp).
  WeakApp weak() const;

 private:
  friend class WeakApp;
  struct Inner;
  explicit App(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
  bool manage_erased(std::type_index t, std::shared_ptr<void> v);
  std::shared_ptr<void> state_erased(std::type_index t) const;
  std::shared_ptr<Inner> inner_;
};

// What a listener or window handler that the application itself holds keeps
// instead of an App: a full handle there would keep the application alive
// through its own listener, and neither would ever be freed.
class WeakApp {
 public:
  // The application while it is alive.
  std::optional<App> lock() const {
    if (auto inner = inner_.lock()) return App(std::move(inner));
    return std::nullopt;
  }

 private:
  friend class App;
  std::weak_ptr<App::Inner> inner_;
};

// fn(App&, args...) behind a weak handle, skipped once the application is gone.
template <class Fn>
auto weakly(const App& app, Fn fn) {
  return [weak = app.weak(), fn = std::move(fn)](auto&&... args) mutable {
    if (auto a = weak.lock()) fn(*a, std::forward<decltype(args)>(args)...);
  };
}

// A mutex that remembers a failure inside it, so later users see the fault.
class PoisonableMutex {
 public:
  static constexpr const char* kPoisoned = "poisoned lock: another task failed inside";
  class Guard {
   public:
    explicit Guard(PoisonableMutex& m) : m_(m), lock_(m.mu_), uncaught_(std::uncaught_exceptions()) {
      if (m_.poisoned_.load()) throw CommandError(kPoisoned);
    }
    ~Guard() {
      if (std::uncaught_exceptions() > uncaught_) m_.poisoned_.store(true);
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    PoisonableMutex& m_;
    std::unique_lock<std::mutex> lock_;
    int uncaught_;
  };
  // Throws CommandError(kPoisoned) when poisoned.
  Guard lock() { return Guard(*this); }
  bool poisoned() const { return poisoned_.load(); }
  void poison() { poisoned_.store(true); }

 private:
  std::mutex mu_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace shell
