// Runs a step in a child process that may create no thread (a process limit of
// zero), as on a machine at its limits. The step must not throw: it runs where
// an exception would end the process, as in a toolkit signal handler.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

struct ChildRun {
  bool exited = false;  // on its own, not by a signal
  int code = -1;
  std::string output;   // what the step returned
};

inline ChildRun run_without_threads(const std::function<std::string()>& step) {
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t pid = ::fork();
  if (pid < 0) return {};
  if (pid == 0) {
    ::close(out[0]);
    // A process limit binds everyone but root, so a root run gives itself up first.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_NPROC, &none) != 0) ::_exit(4);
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
