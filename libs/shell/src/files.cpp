#include "shell/files.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "shell/app.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;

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
void sync_folder(const fs::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Fills the open temporary `tmp`, syncs it and renames it over `path`; given the
// file it replaces, the temporary first takes its owner and group where we may set
// them (otherwise they are ours, as for any file we write) and then its mode. On
// any failure the temporary goes and the system's text is thrown; `path` is untouched.
void commit(int fd, const fs::path& tmp, const fs::path& path, std::string_view bytes,
            const struct stat* replaced = nullptr) {
  try {
    if (replaced) {
      // Only the owner's side needs privilege: a member of a shared folder's group
      // still hands the file back to that group, or its owner could not write it.
      if (::fchown(fd, replaced->st_uid, replaced->st_gid) != 0) {
        [[maybe_unused]] const int grouped = ::fchown(fd, static_cast<uid_t>(-1), replaced->st_gid);
      }
      // After the ownership: a change of owner clears the set-id bits.
      if (::fchmod(fd, replaced->st_mode & 07777) != 0) throw_errno();
    }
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
  sync_folder(path.parent_path());
}

// The file a chain of symbolic links ends at, which need not exist yet.
fs::path through_links(fs::path path) {
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    if (hops == 40) {
      errno = ELOOP;
      throw_errno();
    }
    std::error_code ec;
    fs::path target = fs::read_symlink(path, ec);
    if (ec) throw CommandError(ec.message());
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
}

// As much of `name` as leaves room for `extra` bytes within the folder's limit
// on a name, cut between UTF-8 characters so that it stays a valid name where
// names must be UTF-8.
std::string name_part(const fs::path& dir, std::string name, size_t extra) {
  const long limit = ::pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
  const size_t room = static_cast<size_t>(limit > 0 ? limit : NAME_MAX);
  if (name.size() + extra <= room) return name;
  size_t cut = room > extra ? room - extra : 0;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  name.resize(cut);
  return name;
}

// Opens a new file of a free random name beside `path`; the umask applies to `mode`.
int open_temporary_beside(const fs::path& path, mode_t mode, fs::path& tmp) {
  constexpr size_t kRandomBytes = 6;
  // "." + name + "." + two hex digits a random byte + ".tmp"
  const std::string name = name_part(path.parent_path(), path.filename().string(), 2 * kRandomBytes + 6);
  for (int tries = 0; tries < 100; ++tries) {
    unsigned char random[kRandomBytes];
    if (::getrandom(random, sizeof random, 0) != sizeof random) throw_errno();
    char suffix[2 * sizeof random + 1];
    for (size_t i = 0; i < sizeof random; ++i) std::snprintf(suffix + 2 * i, 3, "%02x", random[i]);
    tmp = path.parent_path() / ("." + name + "." + suffix + ".tmp");
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

void write_in_place(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) throw_errno();
  try {
    write_all(fd, bytes);
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (::close(fd) != 0) throw_errno();
}

}  // namespace

void write_file_atomically(const fs::path& path, std::string_view bytes) {
  const auto dir = path.parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw CommandError(ec.message());
  }
  // A fixed name: a temporary left by a crash is reused, not piled up.
  auto tmp = path;
  tmp += ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw_errno();
  commit(fd, tmp, path, bytes);
}

void replace_file(const fs::path& path, std::string_view bytes) {
  const fs::path target = through_links(path);
  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    throw_errno();
  }
  if (exists && !S_ISREG(st.st_mode)) return write_in_place(target, bytes);

  fs::path tmp;
  int fd = open_temporary_beside(target, exists ? 0600 : 0666, tmp);
  if (fd < 0) throw_errno();
  commit(fd, tmp, target, bytes, exists ? &st : nullptr);
}

}  // namespace shell
