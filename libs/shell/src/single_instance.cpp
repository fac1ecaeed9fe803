/*
 * Lets one process hold a named lock and passes the arguments of later launches to it. acquire
 * either takes the lock and returns an object whose thread listens on a Unix socket, or sends argv
 * and cwd to the holder as one line of JSON and returns null once "ok" comes back. The thread
 * serves one connection at a time and runs the callback itself. The lock stays held until the
 * destructor has stopped that thread and unlinked the socket.
 */
#include "shell/single_instance.hpp"

#include "shell/json_text.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

namespace shell {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr size_t kMaxMessage = 1 << 20;
// Limits each single recv or send, not the exchange as a whole.
constexpr auto kPeerTimeout = 5s;
constexpr auto kAcquireTimeout = 5s;

std::runtime_error sys_error(const std::string& what) { return std::runtime_error(what + ": " + std::strerror(errno)); }

// Owns one descriptor and closes it on every way out, exceptions included; -1 means none. After
// release() the caller has to close it.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

sockaddr_un socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  // The >= keeps room for the terminating NUL, which the memcpy below copies too.
  if (s.size() >= sizeof(addr.sun_path)) throw std::runtime_error("single-instance socket path too long: " + s);
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return addr;
}

// A peer running as another user is neither heard nor told anything.
bool same_user(int fd) {
  // The uid comes from the kernel, not from the peer's message. A failed query counts as another
  // user.
  ucred cred{};
  socklen_t len = sizeof(cred);
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

void set_timeouts(int fd) {
  timeval tv{};
  tv.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(kPeerTimeout).count();
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

bool send_all(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    // MSG_NOSIGNAL makes a peer that has gone an ordinary error; otherwise SIGPIPE could end the
    // process.
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Reads up to and without the first newline; nullopt on error, time-out or overflow.
std::optional<std::string> read_line(int fd) {
  std::string line;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    line.append(buf, static_cast<size_t>(n));
    // Whatever follows the newline in the same chunk is dropped, as each side sends a single line.
    if (auto nl = line.find('\n'); nl != std::string::npos) return line.substr(0, nl);
    // Tested only after a chunk without a newline, so the line can pass 1 MiB by up to 4096 bytes
    // before it is given up.
    if (line.size() > kMaxMessage) return std::nullopt;
  }
}

int listen_at(const std::filesystem::path& socket_path) {
  auto addr = socket_address(socket_path);
  // We hold the lock, so a socket file here is a leftover of a crashed holder.
  ::unlink(socket_path.c_str());
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) throw sys_error("single-instance socket");
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
    throw sys_error("single-instance bind " + socket_path.string());
  if (::listen(fd.get(), 16) != 0) throw sys_error("single-instance listen");
  return fd.release();
}

}  // namespace

std::filesystem::path single_instance_dir(const std::filesystem::path& fallback) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime == '/') return runtime;
  return fallback;
}

// True only when the holder answered "ok". Connection, user and I/O failures give false so that
// acquire can try again, but an over-long path throws.
bool hand_off(const std::filesystem::path& socket_path, const std::vector<std::string>& argv, const std::string& cwd) {
  auto addr = socket_address(socket_path);
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return false;
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return false;
  if (!same_user(fd.get())) return false;
  set_timeouts(fd.get());
  Json msg = {{"argv", argv}, {"cwd", cwd}};
  // dump escapes newlines inside strings, so the one added here is the only raw one and ends the
  // line for read_line. Bytes that are not UTF-8 are replaced; the default handler would throw.
  if (!send_all(fd.get(), msg.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n")) return false;
  auto reply = read_line(fd.get());
  return reply && *reply == "ok";
}

std::unique_ptr<SingleInstance> SingleInstance::acquire(const std::filesystem::path& dir, const std::string& name,
                                                        const std::vector<std::string>& argv, const std::string& cwd,
                                                        Callback callback) {
  // The error is not looked at: if the folder is missing, opening the lock file below fails and
  // reports it.
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const auto lock_path = dir / (name + ".lock");
  const auto socket_path = dir / (name + ".sock");
  socket_address(socket_path);  // fail early on an over-long path

  // O_CLOEXEC matters for the lock: a program started by exec would otherwise inherit the
  // descriptor and could keep the lock held after this process ends.
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (lock.get() < 0) throw sys_error("single-instance lock " + lock_path.string());

  // The holder may be between taking the lock and listening, or just dying: retry both ways.
  const auto deadline = std::chrono::steady_clock::now() + kAcquireTimeout;
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      Fd listener(listen_at(socket_path));
      Fd wake(::eventfd(0, EFD_CLOEXEC));
      if (wake.get() < 0) throw sys_error("single-instance eventfd");
      return std::unique_ptr<SingleInstance>(
          new SingleInstance(lock.release(), listener.release(), wake.release(), socket_path, std::move(callback)));
    }
    if (errno != EWOULDBLOCK && errno != EINTR) throw sys_error("single-instance flock");
    if (hand_off(socket_path, argv, cwd)) return nullptr;
    // Checked only after a failed attempt, so a hand_off that is waiting on its peer can run past
    // the deadline.
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("the running instance did not answer at " + socket_path.string());
    std::this_thread::sleep_for(20ms);
  }
}

// The thread starts inside the initializer list and serve() uses the descriptors and the callback
// at once, so thread_ has to be declared after them in the class.
SingleInstance::SingleInstance(int lock_fd, int listen_fd, int wake_fd, std::filesystem::path socket_path,
                               Callback callback)
    : lock_fd_(lock_fd),
      listen_fd_(listen_fd),
      wake_fd_(wake_fd),
      socket_path_(std::move(socket_path)),
      callback_(std::move(callback)),
      thread_([this] { serve(); }) {}

// Writing to the eventfd wakes poll, and the join comes before the closes because the thread still
// uses these descriptors. It must not run from inside the callback, which would make the thread
// join itself.
SingleInstance::~SingleInstance() {
  uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof(one));
  thread_.join();
  // Unlink before the lock goes, so we never remove a successor's socket.
  ::unlink(socket_path_.c_str());
  ::close(listen_fd_);
  ::close(wake_fd_);
  ::close(lock_fd_);
}

void SingleInstance::serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      std::cerr << "[single-instance] poll failed: " << std::strerror(errno) << '\n';
      return;
    }
    // Looked at before the listener, so a connection still waiting at shutdown is not accepted.
    if (fds[1].revents) return;
    if (fds[0].revents & POLLIN) {
      Fd conn(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC));
      if (conn.get() >= 0) serve_one(conn.get());
    }
  }
}

// A message that is refused gets no reply: the connection just closes, and the sender's hand_off
// returns false.
void SingleInstance::serve_one(int conn) {
  if (!same_user(conn)) return;
  set_timeouts(conn);
  auto line = read_line(conn);
  if (!line) return;
  auto read = read_json_text(*line);
  if (!read.value) return;
  Json& msg = *read.value;
  // The order matters: contains must come before msg["argv"], since operator[] on a non-const
  // object inserts a missing key as null.
  if (!msg.is_object() || !msg.contains("argv") || !msg["argv"].is_array() || !msg.contains("cwd") ||
      !msg["cwd"].is_string())
    return;
  std::vector<std::string> argv;
  for (const auto& a : msg["argv"]) {
    if (!a.is_string()) return;
    argv.push_back(a.get<std::string>());
  }
  try {
    callback_(std::move(argv), msg["cwd"].get<std::string>());
  } catch (const std::exception& e) {
    std::cerr << "[single-instance] second-launch callback failed: " << e.what() << '\n';
  }
  // Sent even when the callback threw a std::exception, so the sender does not retry the same
  // launch. It goes out only after the callback returns, so a callback slower than kPeerTimeout
  // makes the sender's read time out.
  send_all(conn, "ok\n");
}

}  // namespace shell
