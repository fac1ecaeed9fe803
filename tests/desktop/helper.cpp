// A second process for the tests: hands off to or holds the single instance,
// or saves a store in a burst until it is killed.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "shell/single_instance.hpp"
#include "shell/store.hpp"

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "store-burst" && argc == 3) {
    shell::StoreService service(argv[2]);
    auto store = service.open("session-config.json");
    for (unsigned i = 0;; ++i) {
      store->set("config", {{"round", i}, {"filler", std::string(64 * 1024 + i % 4096, 'x')}});
      store->save();
    }
  }
  // single <dir> <name> [args...]: exit 0 after a hand-off; print "ready" and hold otherwise.
  if (mode == "single" && argc >= 4) {
    std::vector<std::string> args(argv, argv + argc);
    char cwd[4096];
    if (!::getcwd(cwd, sizeof(cwd))) return 3;
    auto instance = shell::SingleInstance::acquire(argv[2], argv[3], args, cwd, [](auto, auto) {});
    if (!instance) return 0;
    std::cout << "ready" << std::endl;
    for (;;) ::pause();
  }
  return 2;
}
