#include "shell/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <system_error>

namespace shell {
namespace {

[[noreturn]] void throw_errno() { throw CommandError(std::strerror(errno)); }

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno();
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Makes the rename itself durable; a folder that cannot be synced is no error.
void sync_folder(const std::filesystem::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

void write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  const auto dir = path.parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) throw CommandError(ec.message());
  }
  // A fixed name: a temporary left by a crash is reused, not piled up.
  auto tmp = path;
  tmp += ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw_errno();
  try {
    write_all(fd, bytes);
    if (::fsync(fd) != 0) throw_errno();
  } catch (...) {
    ::close(fd);
    ::unlink(tmp.c_str());
    throw;
  }
  if (::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
    int saved = errno;
    ::unlink(tmp.c_str());
    errno = saved;
    throw_errno();
  }
  sync_folder(dir);
}

std::string store_file_text(const Json& object) {
  return object.dump(2, ' ', false, Json::error_handler_t::replace);
}

Store::Store(std::filesystem::path path) : path_(std::move(path)) {
  std::ifstream in(path_, std::ios::binary);
  if (!in) {
    std::error_code ec;
    unreadable_at_open_ = std::filesystem::exists(path_, ec) || ec;
    return;
  }
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  Json parsed = Json::parse(text, nullptr, false);
  if (!in.bad() && parsed.is_object())
    map_ = std::move(parsed);
  else
    unreadable_at_open_ = true;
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
  auto& slot = open_[name];
  if (!slot) slot = std::make_shared<Store>(dir_ / name);
  return slot;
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
