#include "shell/web_engine.hpp"

#include "shell/ascii.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <system_error>

namespace shell {

namespace {

// Mesa's reading of a boolean setting: "1" and the words true, y and yes in
// any case; everything else, "no" and "false" among them, is not true.
bool set_to_true(const char* v) {
  if (!v) return false;
  if (std::string_view(v) == "1") return true;
  for (const char* word : {"true", "y", "yes"})
    if (ascii_iequals(v, word)) return true;
  return false;
}

// Mesa takes a render node as a GPU only once it opens: access() passes a node
// without a driver (ENXIO on open), and passes anything at all for root.
bool opens(const std::filesystem::path& node) {
  const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  ::close(fd);
  return true;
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
    if (it->path().filename().string().starts_with("renderD") && opens(it->path())) return false;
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
