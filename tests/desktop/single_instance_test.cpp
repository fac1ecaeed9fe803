/*
 * Tests that one process holds a named instance in a folder while later launches pass their
 * arguments and working directory to it. start_helper forks and runs the helper program as the
 * other process, exit_code collects its result, and Received stores what the holder's callback is
 * given. The tests cover the plain hand-off, a holder killed without cleaning up, an orderly
 * release, and a peer running as another user.
 */
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "shell/single_instance.hpp"
#include "test_support.hpp"

namespace {

// The callback captures this, so a Received must outlive the instance it is given to; the tests
// declare it first, so it is destroyed last.
struct Received {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::vector<std::string>, std::string>> launches;
  shell::SingleInstance::Callback callback() {
    return [this](std::vector<std::string> argv, std::string cwd) {
      std::lock_guard lock(mu);
      launches.emplace_back(std::move(argv), std::move(cwd));
      cv.notify_all();
    };
  }
};

// Starts the helper in `cwd`; with `out`, its standard output is a pipe.
pid_t start_helper(const std::filesystem::path& cwd, std::vector<std::string> args, int* out = nullptr) {
  int fds[2] = {-1, -1};
  if (out && ::pipe(fds) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    if (out) ::dup2(fds[1], STDOUT_FILENO);
    // 126 here and 127 after a failed execv stay apart from the codes the helper returns itself,
    // 0, 2 and 3.
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    std::vector<char*> argv{const_cast<char*>(DESKTOP_HELPER)};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(DESKTOP_HELPER, argv.data());
    ::_exit(127);
  }
  // With the write end closed here, a read returns at end of file if the helper dies early,
  // instead of blocking.
  if (out) {
    ::close(fds[1]);
    *out = fds[0];
  }
  return pid;
}

int exit_code(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SingleInstance, LaterLaunchHandsItsArgumentsToTheFirst) {
  TempDir dir;
  Received received;
  auto first = shell::SingleInstance::acquire(dir.path(), "app", {"/bin/first"}, "/", received.callback());
  ASSERT_TRUE(first);

  pid_t pid = start_helper(dir.path(), {"single", dir.path().string(), "app", "parleywick://auth?token=t 1"});
  EXPECT_EQ(exit_code(pid), 0);

  // Nothing waits on cv, so the test also requires that the callback has run by the time the
  // helper exits.
  std::lock_guard lock(received.mu);
  ASSERT_EQ(received.launches.size(), 1u);
  const auto& [argv, cwd] = received.launches[0];
  EXPECT_EQ(argv, (std::vector<std::string>{DESKTOP_HELPER, "single", dir.path().string(), "app",
                                            "parleywick://auth?token=t 1"}));
  // getcwd in the helper gives a path with symbolic links resolved, which the temporary folder's
  // own name may not be.
  EXPECT_EQ(cwd, std::filesystem::canonical(dir.path()).string());
}

TEST(SingleInstance, CrashedHolderIsTakenOver) {
  TempDir dir;
  int out = -1;
  pid_t holder = start_helper(dir.path(), {"single", dir.path().string(), "app"}, &out);
  char buf[6] = {};
  // The helper prints this once it holds the instance, so the kill below cannot come too early.
  ASSERT_EQ(::read(out, buf, 5), 5);
  ASSERT_STREQ(buf, "ready");
  ::close(out);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ASSERT_TRUE(std::filesystem::exists(dir / "app.sock"));  // left behind by the crash

  Received received;
  auto taken = shell::SingleInstance::acquire(dir.path(), "app", {"/bin/me"}, "/", received.callback());
  ASSERT_TRUE(taken);
  // A further launch shows that the new holder is listening, not merely that acquire returned
  // something.
  EXPECT_EQ(exit_code(start_helper(dir.path(), {"single", dir.path().string(), "app", "x"})), 0);
  std::lock_guard lock(received.mu);
  EXPECT_EQ(received.launches.size(), 1u);
}

TEST(SingleInstance, ReleasedInstanceLetsTheNextOneListen) {
  TempDir dir;
  Received received;
  shell::SingleInstance::acquire(dir.path(), "app", {"/bin/a"}, "/", received.callback()).reset();
  EXPECT_FALSE(std::filesystem::exists(dir / "app.sock"));
  auto again = shell::SingleInstance::acquire(dir.path(), "app", {"/bin/b"}, "/", received.callback());
  EXPECT_TRUE(again);
}

TEST(SingleInstance, PeersOfAnotherUserAreNotHeard) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir dir;
  Received received;
  auto first = shell::SingleInstance::acquire(dir.path(), "app", {"/bin/a"}, "/", received.callback());
  ASSERT_TRUE(first);
  // Open the files up so that only the credential check stands in the way.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  std::filesystem::permissions(dir / "app.sock", std::filesystem::perms::all);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, (dir / "app.sock").c_str());
  const char msg[] = "{\"argv\":[\"/bin/x\",\"parleywick://auth?token=t\"],\"cwd\":\"/\"}\n";
  pid_t pid = ::fork();
  if (pid == 0) {
    // Raw, so that only the listener's own check is tested; exit 0 unless acknowledged.
    if (::setuid(65534) != 0) ::_exit(3);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) ::_exit(4);
    // A listener that has already hung up can make send fail, which counts as a refusal;
    // MSG_NOSIGNAL gives an error in place of a SIGPIPE.
    if (::send(fd, msg, sizeof(msg) - 1, MSG_NOSIGNAL) < 0) ::_exit(0);
    char reply[8] = {};
    ::_exit(::read(fd, reply, sizeof(reply)) > 0 ? 1 : 0);
  }
  EXPECT_EQ(exit_code(pid), 0);
  std::lock_guard lock(received.mu);
  EXPECT_TRUE(received.launches.empty());
}

}  // namespace
