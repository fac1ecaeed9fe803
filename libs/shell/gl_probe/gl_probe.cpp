// Prints the renderer that GL gives a web page's process on this machine, on a
// marked line (shell/gl_probe_answer.hpp). It runs as a short-lived child, so that loading the GL drivers,
// or one that faults or hangs, never touches the program that asks.
//
// The page's process draws on a render node through GBM, else on Mesa's
// surfaceless platform; this opens a display the same way, makes a context
// current without a surface and reads GL_RENDERER. Render nodes that open but
// whose kernel driver answers nothing drive no 3D: GL would be Mesa's software
// renderer, which this then says by giving no answer, without loading it.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <fcntl.h>
#include <gbm.h>
#include <unistd.h>
#include <xf86drm.h>

#include "shell/gl_probe_answer.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Node {
  int fd = -1;
  gbm_device* gbm = nullptr;
  ~Node() {
    if (gbm) gbm_device_destroy(gbm);
    if (fd >= 0) ::close(fd);
  }
};

bool has_kernel_driver(int fd) {
  drmVersionPtr version = drmGetVersion(fd);
  if (!version) return false;
  drmFreeVersion(version);
  return true;
}

// The first render node, by name, that opens and has a kernel driver; answers
// whether any node opened at all.
bool open_render_node(Node& node) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("renderD")) names.push_back(it->path().string());
  }
  std::sort(names.begin(), names.end());
  bool opened = false;
  for (const auto& path : names) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    opened = true;
    if (!has_kernel_driver(fd)) {
      ::close(fd);
      continue;
    }
    node.fd = fd;
    node.gbm = gbm_create_device(fd);
    break;
  }
  return opened;
}

EGLDisplay initialised(EGLDisplay display) {
  if (display == EGL_NO_DISPLAY) return EGL_NO_DISPLAY;
  if (eglInitialize(display, nullptr, nullptr)) return display;
  return EGL_NO_DISPLAY;
}

// A GLES 2 context current without a surface; none when the display cannot.
EGLContext current_context(EGLDisplay display) {
  if (!eglBindAPI(EGL_OPENGL_ES_API)) return EGL_NO_CONTEXT;
  const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLConfig config = EGL_NO_CONFIG_KHR;
  const EGLint wanted[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
  EGLint count = 0;
  if (!eglChooseConfig(display, wanted, &config, 1, &count) || count < 1) config = EGL_NO_CONFIG_KHR;
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, attributes);
  if (context == EGL_NO_CONTEXT) return EGL_NO_CONTEXT;
  if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) return context;
  eglDestroyContext(display, context);
  return EGL_NO_CONTEXT;
}

}  // namespace

int main() {
  Node node;
  EGLDisplay display = EGL_NO_DISPLAY;
  if (open_render_node(node)) {
    // Nodes, yet none that GBM drives: nothing but software would draw.
    if (!node.gbm) return 1;
    display = initialised(eglGetPlatformDisplay(EGL_PLATFORM_GBM_KHR, node.gbm, nullptr));
  } else {
    display = initialised(eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr));
  }
  if (display == EGL_NO_DISPLAY) return 1;

  if (current_context(display) != EGL_NO_CONTEXT) {
    if (const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) {
      std::printf("%.*s%s\n", static_cast<int>(shell::kRendererMark.size()), shell::kRendererMark.data(), renderer);
      // The answer is out. Tearing GL down (the driver's threads, its libraries'
      // destructors) would only take time from the program starting beside us.
      if (std::fflush(stdout) == 0) _exit(0);
    }
  }
  return 1;
}
