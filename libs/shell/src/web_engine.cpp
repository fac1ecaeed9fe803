#include "shell/web_engine.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "shell/ascii.hpp"
#include "shell/gl_probe_answer.hpp"

extern char** environ;

namespace shell {

namespace {

// More than any driver's chatter and an answer: a probe past it is not listened to.
constexpr std::size_t kMaxOutput = 64 * 1024;

// Mesa's reading of a boolean setting: "1" and the words true, y and yes in
// any case; everything else, "no" and "false" among them, is not true.
bool set_to_true(const char* v) {
  if (!v) return false;
  if (std::string_view(v) == "1") return true;
  for (const char* word : {"true", "y", "yes"})
    if (ascii_iequals(v, word)) return true;
  return false;
}

// Mesa takes a render node as a GPU only once it opens: access() passes a node
// without a driver (ENXIO on open), and passes anything at all for root.
bool opens(const std::filesystem::path& node) {
  const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// waitpid without waiting: the pid once reaped, 0 while it runs, -1 when it is
// not ours to reap.
pid_t reap_now(pid_t pid, int* status) {
  pid_t done;
  while ((done = ::waitpid(pid, status, WNOHANG)) < 0 && errno == EINTR) {
  }
  return done;
}

// A killed child may take its time to die (a GPU driver stuck in the kernel
// holds the kill pending): a thread of its own waits for it. Where no thread
// can be had it stays a zombie, which costs nothing.
void reap_later(pid_t pid) {
  if (reap_now(pid, nullptr) != 0) return;
  try {
    std::thread([pid] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
  }
}

// Reads what the pipe holds now (its read end does not block), to just past
// the cap; true once it has ended.
bool drain(int fd, std::string& text) {
  char buf[4096];
  while (text.size() <= kMaxOutput) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0)
      text.append(buf, static_cast<std::size_t>(n));
    else if (n == 0)
      return true;
    else if (errno == EAGAIN)
      return false;
    else if (errno != EINTR)
      return true;  // a pipe that fails has no more to give
  }
  return false;
}

}  // namespace

std::optional<bool> software_gl_by_setting(const EnvReader& env, const std::filesystem::path& dri_dir) {
  if (set_to_true(env("LIBGL_ALWAYS_SOFTWARE"))) return true;
  if (const char* driver = env("GALLIUM_DRIVER")) {
    std::string_view d(driver);
    if (d == "llvmpipe" || d == "softpipe" || d == "swr") return true;
  }
  // Without a render node we may open, Mesa falls back to llvmpipe.
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD") && opens(it->path())) return std::nullopt;
  }
  return true;
}

bool software_renderer(std::string_view renderer) {
  const std::string name = ascii_lowercase(renderer);
  for (std::string_view software : {"llvmpipe", "softpipe", "swrast", "software rasterizer", "swiftshader"})
    if (name.find(software) != std::string::npos) return true;
  return name.find_first_not_of(" \t\r\n") == std::string::npos;
}

std::optional<std::string> marked_renderer(std::string_view output) {
  for (std::size_t at = 0, eol; (eol = output.find('\n', at)) != std::string_view::npos; at = eol + 1) {
    const std::string_view line = output.substr(at, eol - at);
    if (line.starts_with(kRendererMark)) return std::string(line.substr(kRendererMark.size()));
  }
  return std::nullopt;
}

RendererProbe::RendererProbe(const std::filesystem::path& program, std::chrono::milliseconds timeout, Kill kill)
    : deadline_(std::chrono::steady_clock::now() + timeout),
      kill_(kill ? std::move(kill) : [](pid_t pid) { ::kill(pid, SIGKILL); }) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  fd_ = out[0];
  // Only our end: the probe's standard output blocks as any program expects.
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  // The probe compiles nothing worth keeping: no shader cache of its own.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("MESA_SHADER_CACHE_DISABLE=")) env.emplace_back(*e);
  env.emplace_back("MESA_SHADER_CACHE_DISABLE=true");
  // The caller waits while the child execs (a vfork): a few milliseconds that a
  // thread of its own takes off the program's start.
  auto spawn = [this, path = program.string(), env = std::move(env), write_end = out[1]]() mutable {
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, write_end, 1);
    // GL drivers say on standard error what they tried; none of it is ours to show.
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {path.data(), nullptr};
    if (::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(write_end);
  };
  // Shared, so that it is still whole where no thread could be made for it.
  auto job = std::make_shared<decltype(spawn)>(std::move(spawn));
  try {
    spawner_ = std::thread([job] { (*job)(); });
  } catch (const std::system_error&) {
    (*job)();  // no thread to be had: the caller waits instead
  }
}

RendererProbe::~RendererProbe() {
  if (spawner_.joinable()) spawner_.join();
  end_child();
  if (fd_ >= 0) ::close(fd_);
}

int RendererProbe::left_ms() const {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

void RendererProbe::end_child() {
  if (pid_ <= 0) return;
  kill_(pid_);
  reap_later(pid_);
  pid_ = -1;
}

// Whether the child, if it has ended, exited with status 0; none while it runs.
std::optional<bool> RendererProbe::ended_cleanly() {
  int status = 0;
  const pid_t done = reap_now(pid_, &status);
  if (done == 0) return std::nullopt;
  pid_ = -1;
  return done > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::optional<std::string> RendererProbe::renderer() {
  if (spawner_.joinable()) spawner_.join();
  if (pid_ <= 0 || fd_ < 0) return std::nullopt;
  // The child's end decides, not the pipe's: a child of its own may hold the
  // pipe open long after. Where the kernel has no process descriptor, short
  // polls look for the end.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  std::string text;
  bool closed = false;
  std::optional<bool> clean;
  // What is already in the pipe counts even past the deadline: the time limit
  // bounds our waiting, not an answer given in time. Reaped before the pipe is
  // read, the child has written all it will.
  while (!(clean = ended_cleanly())) {
    if (!closed) closed = drain(fd_, text);
    const int left = left_ms();
    if (left == 0 || text.size() > kMaxOutput) break;
    pollfd fds[2];
    nfds_t n = 0;
    if (!closed) fds[n++] = {fd_, POLLIN, 0};
    if (pidfd >= 0) fds[n++] = {pidfd, POLLIN, 0};
    ::poll(fds, n, pidfd >= 0 ? left : std::min(left, 5));
  }
  if (pidfd >= 0) ::close(pidfd);
  if (clean && !closed) drain(fd_, text);
  end_child();
  return clean.value_or(false) && text.size() <= kMaxOutput ? marked_renderer(text) : std::nullopt;
}

Environment Environment::process() {
  return {[](const char* name) { return std::getenv(name); },
          [](const char* name, const char* value) { ::setenv(name, value, 1); }, remove_last_variable};
}

// glibc's unsetenv frees nothing and closes the gap by moving each later entry
// down one place. For the last entry that is a single store of the terminator
// over it: a reader sees the variable or the end, and never misses another, as
// it could while entries before the end move.
bool remove_last_variable(const char* name) {
  const std::string prefix = std::string(name) + "=";
  char** e = environ;
  if (!e || !*e) return false;
  std::size_t n = 0;
  for (; e[n]; ++n)
    if (std::string_view(e[n]).starts_with(prefix) && e[n + 1]) return false;
  if (!std::string_view(e[n - 1]).starts_with(prefix)) return false;
  return ::unsetenv(name) == 0;
}

SoftwareGl::SoftwareGl(Environment env, const std::filesystem::path& probe, std::chrono::milliseconds timeout,
                       const std::filesystem::path& dri_dir)
    : env_(std::move(env)) {
  // The user's own setting stands, whatever GL is.
  if (env_.get(kCpuPaintingSetting)) {
    answer_ = true;
    return;
  }
  answer_ = software_gl_by_setting(env_.get, dri_dir);
  env_.set(kCpuPaintingSetting, "1");
  if (!answer_ && !probe.empty()) probe_ = std::make_unique<RendererProbe>(probe, timeout);
}

bool SoftwareGl::software() {
  if (!answer_) {
    const auto renderer = probe_ ? probe_->renderer() : std::nullopt;
    probe_.reset();
    answer_ = !renderer || software_renderer(*renderer) || !env_.remove(kCpuPaintingSetting);
  }
  return *answer_;
}

PageLosses::Step PageLosses::lost(std::int64_t now_us) {
  while (!recent_.empty() && now_us - recent_.front() >= kWindowUs) recent_.pop_front();
  recent_.push_back(now_us);
  switch (recent_.size()) {
    case 1: return Step::Reload;
    case 2: return Step::ReloadWithoutCompositing;
    default: return Step::GiveUp;
  }
}

}  // namespace shell
