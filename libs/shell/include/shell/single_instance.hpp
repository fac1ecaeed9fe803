// One running copy per user: the first launch holds an exclusive lock file and
// listens on a unix-domain socket beside it; a later launch sends its argv and
// working folder to it as one JSON line, waits for "ok" and then should exit 0.
//
// Files in `dir`: <name>.lock (flock, released by the kernel when the holder
// dies, so a crash leaves nothing that blocks the next start) and <name>.sock
// (removed and bound afresh by whoever takes the lock). Only peers running as
// the same user are heard.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace shell {

// $XDG_RUNTIME_DIR when set and absolute, else `fallback`.
std::filesystem::path single_instance_dir(const std::filesystem::path& fallback);

class SingleInstance {
 public:
  // Runs on the listener thread, once per later launch, before it is acknowledged.
  using Callback = std::function<void(std::vector<std::string> argv, std::string cwd)>;

  // Takes the lock and starts listening, or hands argv/cwd to the running copy
  // and returns nullptr once it has acknowledged. Throws std::runtime_error when
  // neither is possible within a few seconds.
  static std::unique_ptr<SingleInstance> acquire(const std::filesystem::path& dir, const std::string& name,
                                                 const std::vector<std::string>& argv, const std::string& cwd,
                                                 Callback callback);

  // Stops listening, removes the socket and releases the lock.
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

 private:
  SingleInstance(int lock_fd, int listen_fd, int wake_fd, std::filesystem::path socket_path, Callback callback);
  void serve();
  void serve_one(int conn);

  int lock_fd_;
  int listen_fd_;
  int wake_fd_;
  std::filesystem::path socket_path_;
  Callback callback_;
  std::thread thread_;
};

// One hand-off attempt to the copy listening at socket_path; true once acknowledged.
bool hand_off(const std::filesystem::path& socket_path, const std::vector<std::string>& argv, const std::string& cwd);

}  // namespace shell
