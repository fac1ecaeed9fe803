#include "startup.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

#include "auth/heartbeat.hpp"
#include "auth/window_close_signout.hpp"
#include "build_settings.hpp"
#include "desktop/close_veto.hpp"
#include "desktop/links.hpp"
#include "desktop/url_scheme.hpp"
#include "desktop/webview_cache.hpp"
#include "dispatcher.hpp"
#include "identity.hpp"
#include "kx_auth_gate/gate.hpp"
#include "net/http_client.hpp"
#include "platform/credential_store.hpp"
#include "providers/api_key_store.hpp"
#include "providers/provider_commands.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/single_instance.hpp"
#include "shell/store.hpp"

namespace pw {
namespace {

struct ManifestJob {
  const StartupSeams* seams;
  shell::AssetTable assets;
  std::unique_ptr<AppManifest> result;
  std::string error;
};

void* manifest_thread(void* arg) {
  auto* job = static_cast<ManifestJob*>(arg);
  try {
    job->result = std::make_unique<AppManifest>(job->seams->build_manifest(std::move(job->assets)));
  } catch (const std::exception& e) {
    job->error = e.what();
  }
  return nullptr;
}

std::filesystem::path executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

// Set once by run, read by the setup sequence and the page-listen observer.
struct Launch {
  std::vector<std::string> argv;
  std::atomic<bool> link_forwarded{false};
};
Launch& launch() {
  static Launch l;
  return l;
}

}  // namespace

bool build_manifest_on_thread(const StartupSeams& seams, shell::AssetTable assets, AppManifest& out) {
  ManifestJob job{&seams, std::move(assets), nullptr, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, seams.manifest_stack);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, manifest_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::cerr << "unable to create thread with 8MiB stack: " << std::strerror(rc) << "\n";
    return false;
  }
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::cerr << "failed to create the application manifest: " << job.error << "\n";
    return false;
  }
  out = std::move(*job.result);
  return true;
}

int run_with(shell::App& app, const std::vector<std::string>& argv, const StartupSeams& seams) {
  launch().argv = argv;
  app.set_identifier(kAppIdentifier);

  // Services in their order: deep links (the command line, read above), single
  // instance, shell open, dialogs, file access, store files.
  std::unique_ptr<shell::SingleInstance> instance;
  try {
    char cwd_buf[4096];
    std::string cwd = getcwd(cwd_buf, sizeof cwd_buf) ? cwd_buf : "";
    instance =
        shell::SingleInstance::acquire(shell::single_instance_dir(app.app_local_data_dir()), kAppIdentifier, argv, cwd,
                                       [app](std::vector<std::string> args, std::string dir) mutable {
                                         app.run_on_main([app, args = std::move(args), dir = std::move(dir)]() mutable {
                                           on_second_instance(app, args, dir);
                                         });
                                       });
  } catch (const std::exception& e) {
    std::cerr << "error while running Parleywick: " << e.what() << "\n";
    return 101;
  }
  if (!instance) return 0;  // handed over to the running copy

  auto stores = std::make_shared<shell::StoreService>(app.app_data_dir());
  app.manage(stores);
  app.manage(std::make_shared<providers::ApiKeyStore>());

  AppManifest manifest;
  if (!build_manifest_on_thread(seams, embedded_assets(), manifest)) return 101;

  try {
    seams.run_loop(app, manifest);
  } catch (const std::exception& e) {
    std::cerr << "error while running Parleywick: " << e.what() << "\n";
    return 101;
  }
  stores->save_all();
  return 0;
}

void setup_app(shell::App& app) {
  // 1. The sign-in gate's state.
  std::string base = settings::kWebApiBase;
  app.manage(std::make_shared<kx_auth_gate::AuthGateState>(kx_auth_gate::AuthGateConfig{
      "parleywick", base + "/api/auth/validate", base + "/api/auth/desktop-terminate", settings::kSupportAddress}));
  // 2. Web view caches; 3. the URL scheme. Both ignore their failures.
  purge_webview_caches(app.app_local_data_dir());
  if (auto exe = executable_path(); !exe.empty()) register_url_scheme(exe);
  // 4. Links announced by the deep-link service.
  // What the application registers on itself holds it weakly (see shell::WeakApp).
  app.listen("deep-link://new-url", shell::weakly(app, on_deep_link_urls));
  // 5. The legacy key file.
  providers::migrate_legacy_key_file(app);
  // 6, 7. The key cache follows the sign-in state.
  app.listen("auth:signed-in",
             shell::weakly(app, [](shell::App& a, const shell::Json&) { providers::on_signed_in_load_keys(a); }));
  app.listen("auth:signed-out",
             shell::weakly(app, [](shell::App& a, const shell::Json&) { providers::on_signed_out_clear_keys(a); }));
  // 8. The close veto.
  if (auto main = app.window("main")) {
    auto close_in_progress = std::make_shared<std::atomic<bool>>(false);
    main->on_window_event(shell::weakly(app, [close_in_progress](shell::App& a, shell::WindowEvent& ev) {
      on_main_window_event(a, close_in_progress, ev, sign_out_on_window_close);
    }));
  }
  // 9. The heartbeat, detached for the life of the process.
  app.spawn([app] { run_auth_heartbeat(app); });
}

void run(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  bool automation = false;
  auto probe = executable_path();
  if (!probe.empty()) probe = probe.parent_path() / kGlProbeProgram;
#ifdef PARLEYWICK_AUTOMATION
  // The test switch is ours, not part of the command line that links are read from.
  auto it = std::find(args.begin(), args.end(), "--automation");
  if (it != args.end()) {
    automation = true;
    args.erase(it);
  }
  // Tests name a probe of their own, to see that its answer is what decides.
  if (const char* test_probe = std::getenv("PARLEYWICK_GL_PROBE")) probe = test_probe;
#endif
  // The environment changes here alone, before any thread starts: a thread's
  // getenv may read the array that setenv frees. The shader cache first, so
  // that the CPU-painting setting comes last, where it may be taken away again
  // once threads run (see shell::remove_last_variable).
  shell::App app;
  app.set_identifier(kAppIdentifier);
  const auto webview = webview_folders(app.app_local_data_dir());
  if (!webview.shader_cache.empty()) setenv("MESA_SHADER_CACHE_DIR", webview.shader_cache.c_str(), 1);
  // The GL renderer probe (where settings and devices cannot tell) starts now
  // and is waited for only as the page's process starts.
  auto gl = std::make_shared<shell::SoftwareGl>(shell::Environment::process(), probe);
#ifdef PARLEYWICK_AUTOMATION
  // A test CA (the benchmarks' HTTPS peer) where the build names one and it exists.
  if (*settings::kTestCaFile) net::add_trusted_ca_file(settings::kTestCaFile);
#endif
  platform::set_credential_store(platform::make_secret_service_store(kCredentialSchema));
  StartupSeams seams;
  seams.run_loop = [automation, &gl](shell::App& app, AppManifest& m) {
    shell::gtk::RunConfig cfg;
    const WindowConfig& w = m.windows.front();
    cfg.window = {w.label,
                  w.title,
                  m.dev_build ? m.dev_url : w.url,
                  static_cast<int>(w.width),
                  static_cast<int>(w.height),
                  w.resizable,
                  m.window_icon.png,
                  m.window_icon.png_size};
    cfg.assets = m.assets;
    cfg.acl = shell::Acl(m.grants);
    if (m.dev_build) cfg.dev_origin = m.dev_url;
    auto folders = webview_folders(app.app_local_data_dir());
    cfg.webview_data_dir = folders.data;
    cfg.webview_cache_dir = folders.cache;
    if (!folders.shader_cache.empty()) {
      std::error_code ec;
      std::filesystem::create_directories(folders.shader_cache, ec);
    }
    cfg.automation = automation;
    cfg.program = {std::string(m.package.package_name), m.package.version.major, m.package.version.minor,
                   m.package.version.patch};
#ifdef PARLEYWICK_AUTOMATION
    if (const char* log = std::getenv("PARLEYWICK_BENCH_OUT")) cfg.benchmark_log = log;
#endif
    cfg.invoke_handler = [app](shell::Invocation& inv) mutable { return invoke_handler(app, inv); };
    cfg.reads_raw_args = reads_raw_args;
    cfg.setup = setup_app;
    cfg.software_gl = gl;
    // A link on our own command line reaches the page once it listens for links.
    cfg.on_page_listen = [app](const std::string& event) mutable {
      if (event != kDeepLinkAuthEvent || launch().link_forwarded.exchange(true)) return;
      if (auto link = first_launch_link(launch().argv)) app.emit(kDeepLinkAuthEvent, *link);
    };
    shell::gtk::run(app, std::move(cfg));
  };
  int code = run_with(app, args, seams);
  // A probe still running (a later launch that only handed over its link) ends
  // with us, not after: the exit below runs no destructors.
  gl.reset();
  // Detached workers (the heartbeat, a provider call still waiting) may still
  // run; ending without static destructors keeps them from racing the exit.
  std::cout.flush();
  std::cerr.flush();
  std::_Exit(code);
}

}  // namespace pw
