#include "shell/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <system_error>

#include "shell/json_text.hpp"

namespace shell {
namespace {

[[noreturn]] void throw_errno() { throw CommandError(std::strerror(errno)); }

}  // namespace

std::string store_file_text(const Json& object) { return object.dump(2, ' ', false, Json::error_handler_t::replace); }

namespace {

// The file's bytes, or none when there is no file. A file that is there but
// cannot be read (a folder, no permission) is an error with the system's text.
std::optional<std::string> read_store_file(const std::filesystem::path& path) {
  auto fail = [&](int error) -> std::optional<std::string> {
    throw CommandError("Cannot read " + path.string() + ": " + std::strerror(error));
  };
  // Non-blocking, so a pipe in the file's place cannot hang the open.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // A missing folder on the way is a missing file too; the save reports it.
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? std::nullopt : fail(errno);
  struct stat st {};
  const int error = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : S_ISREG(st.st_mode) ? 0 : EINVAL;
  if (error) {
    ::close(fd);
    return fail(error);
  }
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return fail(error);
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// A free name beside `path` for a file that could not be read: <name>.unreadable,
// then <name>.unreadable-2 and on.
std::filesystem::path aside_name(const std::filesystem::path& path) {
  for (int n = 1;; ++n) {
    auto candidate = path;
    candidate += n == 1 ? std::string(".unreadable") : ".unreadable-" + std::to_string(n);
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) return candidate;
  }
}

}  // namespace

Store::Store(std::filesystem::path path) : path_(std::move(path)) {
  auto text = read_store_file(path_);
  if (!text) return;
  auto read = read_json_text(*text);
  if (read.value && read.value->is_object()) {
    map_ = std::move(*read.value);
    return;
  }
  unreadable_at_open_ = true;
  std::cerr << "[store] " << path_.filename().string() << ": " << (read.value ? "not a JSON object" : read.error)
            << "; opened empty, moved aside at the next save\n";
}

std::optional<Json> Store::get(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = map_.find(key);
  if (it == map_.end()) return std::nullopt;
  return *it;
}

void Store::set(const std::string& key, Json value) {
  std::lock_guard lock(mu_);
  map_[key] = std::move(value);
  touched_ = true;
}

bool Store::remove(const std::string& key) {
  std::lock_guard lock(mu_);
  touched_ = true;
  return map_.erase(key) > 0;
}

void Store::save() {
  // Serialised and written under one lock, so overlapping saves land in order.
  std::lock_guard lock(mu_);
  if (unreadable_at_open_) {
    // The user's unreadable file may still be recovered by hand: it is moved
    // aside, never overwritten.
    if (::rename(path_.c_str(), aside_name(path_).c_str()) != 0 && errno != ENOENT) throw_errno();
    unreadable_at_open_ = false;
  }
  write_file_atomically(path_, store_file_text(map_));
  touched_ = true;
}

bool Store::worth_writing_at_exit() const {
  std::lock_guard lock(mu_);
  return touched_ || !unreadable_at_open_;
}

StoreService::StoreService(std::filesystem::path data_dir) : dir_(std::move(data_dir)) {}

std::shared_ptr<Store> StoreService::open(const std::string& name) {
  if (dir_.empty()) throw CommandError("unknown path");
  std::lock_guard lock(mu_);
  auto it = open_.find(name);
  if (it != open_.end()) return it->second;
  // Registered only once it has opened: a failed open leaves nothing for the exit write.
  auto store = std::make_shared<Store>(dir_ / name);
  open_.emplace(name, store);
  return store;
}

void StoreService::close(const std::string& name) {
  std::lock_guard lock(mu_);
  open_.erase(name);
}

void StoreService::save_all() {
  std::map<std::string, std::shared_ptr<Store>> stores;
  {
    std::lock_guard lock(mu_);
    stores = open_;
  }
  for (auto& [name, store] : stores) {
    if (!store->worth_writing_at_exit()) continue;
    try {
      store->save();
    } catch (const std::exception& e) {
      std::cerr << "[store] write of " << name << " at exit failed: " << e.what() << '\n';
    }
  }
}

}  // namespace shell
