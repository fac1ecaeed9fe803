// Start-up: the services in their order, the manifest on its own thread, the
// window and the setup sequence.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "manifest/manifest.hpp"
#include "shell/app.hpp"

namespace pw {

inline constexpr std::size_t kManifestStack = 8u * 1024u * 1024u;

// The pieces that tests replace.
struct StartupSeams {
  std::function<AppManifest(shell::AssetTable)> build_manifest = manifest_thread_main;
  std::size_t manifest_stack = kManifestStack;
  // Runs the event loop; throws when the application cannot start.
  std::function<void(shell::App&, AppManifest&)> run_loop;
};

// Builds the manifest on a thread of the given stack size. Returns false after
// writing the notice to standard error.
bool build_manifest_on_thread(const StartupSeams& seams, shell::AssetTable assets, AppManifest& out);

// Everything up to the event loop; returns the process exit code.
int run_with(shell::App& app, const std::vector<std::string>& argv, const StartupSeams& seams);

// The real start-up; does not return.
[[noreturn]] void run(int argc, char** argv);

// The setup sequence, on the event-loop thread once window "main" exists.
void setup_app(shell::App& app);

}  // namespace pw
