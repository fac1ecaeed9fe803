// What the shell decides about its web engine apart from any toolkit: whether
// the machine's GL is a software renderer, and what to do when the view's page
// process is lost.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

using EnvReader = std::function<const char*(const char*)>;

// What settings and devices tell alone: true when Mesa is told to render in
// software or no GPU render node opens, false never (a node that opens may still
// drive no 3D), none when only the renderer can tell. Reads the environment
// through env.
std::optional<bool> software_gl_by_setting(const EnvReader& env, const std::filesystem::path& dri_dir = "/dev/dri");

// True for the names GL gives its software rasterizers (llvmpipe, softpipe,
// swrast, "Software Rasterizer", SwiftShader), in any case, and for no name.
bool software_renderer(std::string_view renderer);

// A renderer probe: `program` runs in a child from construction on and prints the
// renderer GL gives it. renderer() waits for that line until `timeout` has passed
// since the start; a program that cannot start, fails, hangs or prints nothing
// gives none. A child still running at destruction is ended.
class RendererProbe {
 public:
  RendererProbe(const std::filesystem::path& program, std::chrono::milliseconds timeout);
  ~RendererProbe();
  RendererProbe(const RendererProbe&) = delete;
  RendererProbe& operator=(const RendererProbe&) = delete;

  std::optional<std::string> renderer();

 private:
  void end_child();
  std::chrono::steady_clock::time_point deadline_;
  pid_t pid_ = -1;
  int fd_ = -1;
};

// Whether the page paints on the CPU. Settings and devices decide at once where
// they can; otherwise the probe starts at construction, so that it runs while the
// program starts, and software() waits for its renderer. A probe that fails or
// cannot tell means software, the safe side.
class SoftwareGl {
 public:
  static constexpr std::chrono::milliseconds kProbeTimeout{2000};

  SoftwareGl(const EnvReader& env, const std::filesystem::path& probe,
             std::chrono::milliseconds timeout = kProbeTimeout, const std::filesystem::path& dri_dir = "/dev/dri");
  bool software();

 private:
  std::optional<bool> answer_;
  std::unique_ptr<RendererProbe> probe_;
};

// The view's page process losses within a sliding minute decide the next step.
class PageLosses {
 public:
  enum class Step { Reload, ReloadWithoutCompositing, GiveUp };
  static constexpr std::int64_t kWindowUs = 60'000'000;

  // A loss at now_us (a monotonic clock in microseconds).
  Step lost(std::int64_t now_us);

 private:
  std::deque<std::int64_t> recent_;
};

}  // namespace shell
