#include "server.hpp"

#include <pthread.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

namespace {

int usage() {
  std::cerr << "usage: parleywick-standins [--port N] [--print-address]\n"
               "  --port N          listen on 127.0.0.1:N (default 47800; 0 picks a free port)\n"
               "  --print-address   print the base address as the first line of stdout once listening\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 47800;
  bool print_address = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      long value = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || value < 0 || value > 65535) return usage();
      port = static_cast<int>(value);
    } else if (arg == "--print-address") {
      print_address = true;
    } else {
      return usage();
    }
  }

  // Signals go to one waiting thread, never to a server worker mid-request.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  standins::Server server;
  try {
    server.bind(port);
  } catch (const std::exception& e) {
    std::cerr << "parleywick-standins: " << e.what() << "\n";
    return 1;
  }
  if (print_address) {
    std::cout << server.address() << std::endl;
  } else {
    std::cerr << "parleywick-standins listening on " << server.address() << "\n";
  }

  std::thread waiter([&server, signals] {
    int received = 0;
    sigwait(&signals, &received);
    server.stop();
  });
  server.serve();
  // serve() also returns when listening fails: wake the waiter. The signal is
  // blocked in every thread, so it stays pending once the waiter has gone.
  kill(getpid(), SIGTERM);
  waiter.join();
  return 0;
}
