// What the shell decides about its web engine apart from any toolkit: whether
// the machine's GL is a software renderer, and what to do when the view's page
// process is lost.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>

namespace shell {

// True when GL on this machine is a software rasterizer: no GPU render node to
// open, or Mesa told to render in software. Reads the environment through env.
bool software_gl(const std::function<const char*(const char*)>& env,
                 const std::filesystem::path& dri_dir = "/dev/dri");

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
