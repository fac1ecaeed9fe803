/*
 * Runs the built program as a child process and judges it from outside: by the first line it
 * prints, by an HTTP request and by its exit code. spawn hands back the pid and a stream on the
 * child's stdout, first_line reads the address from that stream, and exit_code reaps the child, so
 * it is called once the child has a reason to end.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

namespace {

struct Child {
  pid_t pid = -1;
  FILE* out = nullptr;
};

Child spawn(std::vector<std::string> args) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> argv{const_cast<char*>(STANDINS_EXE)};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(STANDINS_EXE, argv.data());
    // Reached only if execv fails. _exit skips the exit handlers and stdio buffers copied from the
    // parent, and 127 matches none of the codes the tests expect.
    _exit(127);
  }
  close(fds[1]);
  return {pid, fdopen(fds[0], "r")};
}

std::string first_line(FILE* f) {
  char buf[256] = {};
  if (!fgets(buf, sizeof buf, f)) return "";
  std::string line = buf;
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

// Waits up to five seconds; -1 when the child is still running.
int exit_code(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    int status = 0;
    // Death by a signal becomes 128 plus its number: an unhandled SIGTERM (15) gives 143, so it
    // cannot pass for the expected 0.
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

TEST(Executable, PrintsItsAddressServesAndStopsCleanlyOnEachSignal) {
  for (int sig : {SIGTERM, SIGINT}) {
    Child child = spawn({"--port", "0", "--print-address"});
    std::string address = first_line(child.out);
    ASSERT_EQ(address.rfind("http://127.0.0.1:", 0), 0u) << address;
    httplib::Client client(address);
    auto r = client.Get("/user");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    kill(child.pid, sig);
    EXPECT_EQ(exit_code(child.pid), 0) << "signal " << sig;
    fclose(child.out);
  }
}

TEST(Executable, RefusesABusyPortAndBadArguments) {
  Child first = spawn({"--port", "0", "--print-address"});
  std::string address = first_line(first.out);
  // The last colon precedes the port; the first one ends the scheme.
  std::string port = address.substr(address.rfind(':') + 1);
  Child second = spawn({"--port", port});
  EXPECT_EQ(exit_code(second.pid), 1);
  Child bad = spawn({"--port", "http"});
  EXPECT_EQ(exit_code(bad.pid), 2);
  kill(first.pid, SIGTERM);
  EXPECT_EQ(exit_code(first.pid), 0);
  for (FILE* f : {first.out, second.out, bad.out}) fclose(f);
}

}  // namespace
