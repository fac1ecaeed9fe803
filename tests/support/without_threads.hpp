// Runs a step in a child process that may create no thread (a process limit of
// zero), as on a machine at its limits. The step must not throw: it runs where
// an exception would end the process, as in a toolkit signal handler.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include "support/child_run.hpp"

inline ChildRun run_without_threads(const std::function<std::string()>& step) {
  return run_in_child(
      [] {
        // A process limit binds everyone but root, so a root run gives itself up first.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 3;
        const rlimit none{0, 0};
        return ::setrlimit(RLIMIT_NPROC, &none) != 0 ? 4 : 0;
      },
      step);
}
