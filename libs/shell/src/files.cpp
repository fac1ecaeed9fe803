#include "shell/files.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "shell/app.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void throw_errno() { throw CommandError(std::strerror(errno)); }

// Writes all of `bytes`, from the file's offset or, given one, from `at`.
void write_all(int fd, std::string_view bytes, std::optional<off_t> at = std::nullopt) {
  while (!bytes.empty()) {
    const ssize_t n = at ? ::pwrite(fd, bytes.data(), bytes.size(), *at) : ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno();
    }
    bytes.remove_prefix(static_cast<size_t>(n));
    if (at) *at += n;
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

// Closes (where still open) and removes a temporary that will not take a file's
// place; errno survives.
void discard(int fd, const fs::path& tmp) {
  const int saved = errno;
  if (fd >= 0) ::close(fd);
  ::unlink(tmp.c_str());
  errno = saved;
}

// Fills the open temporary `tmp`, syncs it and renames it over `path`. On any
// failure the temporary goes and the system's text is thrown; `path` is untouched.
void commit(int fd, const fs::path& tmp, const fs::path& path, std::string_view bytes) {
  try {
    write_all(fd, bytes);
    if (::fsync(fd) != 0) throw_errno();
  } catch (...) {
    discard(fd, tmp);
    throw;
  }
  if (::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
    discard(-1, tmp);
    throw_errno();
  }
  sync_folder(path.parent_path());
}

// Fills `out` with what `get(buffer, size)` answers, an extended-attribute call
// that tells the size it needs when given none; false with errno on failure.
template <class Get>
bool read_sized(const Get& get, std::string& out) {
  for (;;) {
    const ssize_t size = get(nullptr, 0);
    if (size < 0) return false;
    out.resize(static_cast<size_t>(size));
    const ssize_t n = get(out.data(), out.size());
    if (n >= 0) {
      out.resize(static_cast<size_t>(n));
      return true;
    }
    if (errno != ERANGE) return false;  // it grew meanwhile: ask again
  }
}

constexpr std::string_view kAccessAcl = "system.posix_acl_access";

// The attributes a replacement must carry over, of the list `list(buffer, size)`
// answers; none where the file system keeps none, nothing where it cannot tell.
template <class List>
std::optional<std::vector<std::string>> carried_attributes(const List& list) {
  std::string names;
  if (!read_sized(list, names)) {
    if (errno == ENOTSUP) return std::vector<std::string>{};
    return std::nullopt;
  }
  std::vector<std::string> carried;
  for (size_t at = 0; at < names.size();) {
    const size_t end = std::min(names.find('\0', at), names.size());
    const std::string_view name(names.data() + at, end - at);
    if (name.starts_with("user.") || name == kAccessAcl) carried.emplace_back(name);
    at = end + 1;
  }
  return carried;
}

// Makes the fresh temporary `fd` everything the file at `path` (`was`) is but its
// text; false where it cannot be all of that.
bool takes_over(int fd, const fs::path& path, const struct stat& was) {
  if (::fchown(fd, was.st_uid, was.st_gid) != 0) return false;
  const auto wanted =
      carried_attributes([&](char* buf, size_t size) { return ::listxattr(path.c_str(), buf, size); });
  const auto inherited = carried_attributes([&](char* buf, size_t size) { return ::flistxattr(fd, buf, size); });
  if (!wanted || !inherited) return false;
  // The folder's default ACL gives a new file an access ACL the original may lack.
  for (const auto& name : *inherited)
    if (std::find(wanted->begin(), wanted->end(), name) == wanted->end() && ::fremovexattr(fd, name.c_str()) != 0)
      return false;
  for (const auto& name : *wanted) {
    std::string value;
    const auto get = [&](char* buf, size_t size) { return ::getxattr(path.c_str(), name.c_str(), buf, size); };
    if (!read_sized(get, value) || ::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) return false;
  }
  // The mode last, as a change of owner or of ACL may clear the set-id bits; and
  // fchmod itself drops them unasked where we may not set them, hence the check.
  struct stat now {};
  return ::fchmod(fd, was.st_mode & 07777) == 0 && ::fstat(fd, &now) == 0 && now.st_uid == was.st_uid &&
         now.st_gid == was.st_gid && (now.st_mode & 07777) == (was.st_mode & 07777);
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

// Opens a new file of a free random name beside `path`; the umask applies to `mode`.
int open_temporary_beside(const fs::path& path, mode_t mode, fs::path& tmp) {
  const fs::path dir = path.parent_path();
  const long limit = ::pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
  for (int tries = 0; tries < 100; ++tries) {
    unsigned char random[6];
    if (::getrandom(random, sizeof random, 0) != sizeof random) throw_errno();
    char hex[2 * sizeof random + 1];
    for (size_t i = 0; i < sizeof random; ++i) std::snprintf(hex + 2 * i, 3, "%02x", random[i]);
    tmp = dir / detail::temporary_name(path.filename().string(), limit, hex);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Writes over the file at `path` itself, which keeps its links, owner, mode and
// attributes. A regular file first has the room reserved where its file system
// can, so that a full disk refuses the write before the old text is touched.
void write_in_place(const fs::path& path, std::string_view bytes, bool regular) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | (regular ? 0 : O_TRUNC));
  if (fd < 0) throw_errno();
  try {
    if (!regular) {
      write_all(fd, bytes);
    } else {
      const auto size = static_cast<off_t>(bytes.size());
      if (size > 0 && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) != 0 &&
          (errno == ENOSPC || errno == EDQUOT || errno == EFBIG))
        throw_errno();
      write_all(fd, bytes, 0);
      if (::ftruncate(fd, size) != 0 || ::fsync(fd) != 0) throw_errno();
    }
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (::close(fd) != 0) throw_errno();
}

}  // namespace

namespace detail {

std::string temporary_name(std::string_view name, long reported_limit, std::string_view random) {
  const size_t room = static_cast<size_t>(reported_limit > 0 ? std::min(reported_limit, 255L) : 255L);
  const size_t extra = random.size() + 6;  // "." + name + "." + random + ".tmp"
  if (name.size() + extra > room) {
    size_t cut = room > extra ? room - extra : 0;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name = name.substr(0, cut);
  }
  std::string tmp = ".";
  tmp.append(name).append(".").append(random).append(".tmp");
  return tmp;
}

}  // namespace detail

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
  fs::path tmp;
  if (::stat(target.c_str(), &st) != 0) {
    const int fd = open_temporary_beside(target, 0666, tmp);
    if (fd < 0) throw_errno();
    return commit(fd, tmp, target, bytes);
  }
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    throw_errno();
  }
  if (!S_ISREG(st.st_mode)) return write_in_place(target, bytes, false);
  // A second name would keep the old text, and a file we could not give back
  // all it was would change hands or lose its ACL: those are written in place.
  if (st.st_nlink == 1) {
    const int fd = open_temporary_beside(target, 0600, tmp);
    if (fd >= 0) {
      if (takes_over(fd, target, st)) return commit(fd, tmp, target, bytes);
      discard(fd, tmp);
    }
  }
  write_in_place(target, bytes, true);
}

}  // namespace shell
