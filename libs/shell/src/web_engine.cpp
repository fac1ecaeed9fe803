#include "shell/web_engine.hpp"

#include <unistd.h>

#include <string_view>
#include <system_error>

namespace shell {

namespace {

bool set_to_true(const char* v) {
  if (!v) return false;
  std::string_view s(v);
  return !s.empty() && s != "0" && s != "false" && s != "FALSE" && s != "False";
}

}  // namespace

bool software_gl(const std::function<const char*(const char*)>& env, const std::filesystem::path& dri_dir) {
  if (set_to_true(env("LIBGL_ALWAYS_SOFTWARE"))) return true;
  if (const char* driver = env("GALLIUM_DRIVER")) {
    std::string_view d(driver);
    if (d == "llvmpipe" || d == "softpipe" || d == "swr") return true;
  }
  // Without a render node we may open, Mesa falls back to llvmpipe.
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (name.starts_with("renderD") && ::access(it->path().c_str(), R_OK | W_OK) == 0) return false;
  }
  return true;
}

PageLosses::Step PageLosses::lost(std::int64_t now_us) {
  while (!recent_.empty() && now_us - recent_.front() >= kWindowUs) recent_.pop_front();
  recent_.push_back(now_us);
  switch (recent_.size()) {
    case 1: return Step::Reload;
    case 2: return Step::ReloadWithoutCompositing;
    default: return Step::GiveUp;
  }
}

}  // namespace shell
