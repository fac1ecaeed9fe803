// Runs a step in a forked child, so that limits set for it (on threads, on file
// sizes) bind it alone, and hands back what it returned.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

struct ChildRun {
  bool exited = false;  // on its own, not by a signal
  int code = -1;
  std::string output;  // what the step returned
};

// `prepare` runs first in the child and answers a nonzero exit code when it cannot
// set the child up. The step must not throw.
inline ChildRun run_in_child(const std::function<int()>& prepare, const std::function<std::string()>& step) {
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t pid = ::fork();
  if (pid < 0) return {};
  if (pid == 0) {
    ::close(out[0]);
    if (const int code = prepare()) ::_exit(code);
    const std::string text = [&]() noexcept { return step(); }();
    if (::write(out[1], text.data(), text.size()) < 0) ::_exit(5);
    ::_exit(0);
  }
  ::close(out[1]);
  ChildRun run;
  char buf[256];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) run.output.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exited = WIFEXITED(status);
  run.code = run.exited ? WEXITSTATUS(status) : -WTERMSIG(status);
  return run;
}
