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
#include <thread>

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

// The setting under which the web engine's page process paints on the CPU.
inline constexpr const char* kCpuPaintingSetting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// The renderer named on the probe's marked answer line, a whole line; none
// without one. Whatever else is there (a GL driver's own output) is not read.
std::optional<std::string> marked_renderer(std::string_view output);

// A renderer probe: `program` runs in a child from construction on (started
// from a thread, so construction must follow any change to the environment) and prints
// its marked answer line. renderer() waits for the child's end until `timeout`
// has passed since the start, but takes an answer already written whenever it
// comes to ask; the answer counts once the child has exited with status 0,
// whoever else still holds its output. A program that cannot start, fails,
// hangs (its output closed or not) or gives no answer gives none. A child
// still running past its time or at destruction is ended with `kill` (SIGKILL
// unless given) and reaped later, off the caller's path: a probe stuck in the
// kernel, its kill pending, holds no one.
class RendererProbe {
 public:
  using Kill = std::function<void(pid_t)>;

  RendererProbe(const std::filesystem::path& program, std::chrono::milliseconds timeout, Kill kill = {});
  ~RendererProbe();
  RendererProbe(const RendererProbe&) = delete;
  RendererProbe& operator=(const RendererProbe&) = delete;

  std::optional<std::string> renderer();

 private:
  int left_ms() const;
  std::optional<bool> ended_cleanly();
  void end_child();
  std::chrono::steady_clock::time_point deadline_;
  Kill kill_;
  pid_t pid_ = -1;
  int fd_ = -1;
  std::thread spawner_;  // starts the child; joined before pid_ is read
};

// The process environment as far as the painting decision changes it.
struct Environment {
  EnvReader get;
  std::function<void(const char* name, const char* value)> set;
  // Answers whether the variable is gone.
  std::function<bool(const char* name)> remove;
  // The process's own; set may only be used before any thread starts.
  static Environment process();
};

// Takes `name` out of the process environment while other threads may read
// it, where that is safe: only when it is the last variable. Answers false,
// and leaves it, otherwise.
bool remove_last_variable(const char* name);

// Whether the page paints on the CPU, decided in two steps so that the probe's
// time stays off the program's start. Construction, before the program starts
// any thread, sets the CPU setting (the safe side) unless the user set it, in
// which case nothing is probed; where settings and devices cannot tell, it
// starts the probe. software(), just before the page's process starts, waits
// for the probe and takes the setting away only where it names a GPU. Answers
// whether the setting stands (the user's own included).
class SoftwareGl {
 public:
  static constexpr std::chrono::milliseconds kProbeTimeout{2000};

  SoftwareGl(Environment env, const std::filesystem::path& probe, std::chrono::milliseconds timeout = kProbeTimeout,
             const std::filesystem::path& dri_dir = "/dev/dri");
  bool software();

 private:
  Environment env_;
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
