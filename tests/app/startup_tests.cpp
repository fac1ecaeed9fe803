/*
 * Drives a start of the application through pw::run_with, with seams in place of the manifest
 * builder, the thread stack size and the window loop, so no window is opened. The manifest is
 * built first, on a thread of its own, and then handed to the loop; a failure in either step has
 * to come back as exit code 101 with a sentence on stderr. The Manifest tests skip the start and
 * check what pw::build_context returns, including the grants an Acl is made from.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "startup.hpp"

namespace {

struct TempHome {
  // The process id keeps test processes running at the same time out of each other's folders. This
  // initializer runs before the constructor body, which already needs the path.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("pw-startup-" + std::to_string(::getpid()));
  TempHome() {
    std::filesystem::create_directories(dir);
    // The last argument replaces a value inherited from the environment, so the developer's own
    // folders are not used.
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
    std::filesystem::create_directories(dir / "run");
  }
  ~TempHome() { std::filesystem::remove_all(dir); }
};

// The asset table is ignored; one window labelled main is enough for the tests that look at the
// result.
pw::AppManifest fake_manifest(shell::AssetTable) {
  pw::AppManifest m;
  m.windows.push_back({"main", "index.html", "Parleywick", 1100, 780});
  return m;
}

}  // namespace

// Each case breaks a different step: building the manifest, creating its thread, running the loop.
// The exit code is the same for the three, so only the sentence tells them apart.
TEST(Startup, ExitCode101Paths) {
  TempHome home;
  struct Case {
    const char* what;
    pw::StartupSeams seams;
    const char* message;
  };
  pw::StartupSeams failing_builder;
  failing_builder.build_manifest = [](shell::AssetTable) -> pw::AppManifest {
    throw std::runtime_error("invalid version: x");
  };
  // FAIL returns from the enclosing function without a value, which is why it can stand in a
  // lambda returning void.
  failing_builder.run_loop = [](shell::App&, pw::AppManifest&) { FAIL() << "no window without a manifest"; };

  pw::StartupSeams no_thread;
  no_thread.build_manifest = fake_manifest;
  // 2 to the power of 62 bytes is 4 EiB, far more than a process can map, so creating the thread
  // fails before the builder runs.
  no_thread.manifest_stack = std::size_t(1) << 62;  // cannot be allocated
  no_thread.run_loop = [](shell::App&, pw::AppManifest&) { FAIL(); };

  pw::StartupSeams loop_fails;
  loop_fails.build_manifest = fake_manifest;
  loop_fails.run_loop = [](shell::App&, pw::AppManifest&) { throw std::runtime_error("failed to initialize GTK"); };

  // The thread sentence stops after its colon because the rest is left open, so the check below
  // searches for a part instead of comparing the whole. It names 8MiB although this case asks for
  // another size: that wording is fixed.
  Case cases[] = {{"builder", failing_builder, "failed to create the application manifest: invalid version: x"},
                  {"thread", no_thread, "unable to create thread with 8MiB stack: "},
                  {"loop", loop_fails, "error while running Parleywick: failed to initialize GTK"}};
  for (auto& c : cases) {
    shell::App app;
    testing::internal::CaptureStderr();
    int code = pw::run_with(app, {"parleywick"}, c.seams);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 101) << c.what;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
  }
}

// The shell knows no application: its folders are named by what run_with hands in.
TEST(Startup, TheApplicationNamesItsFolders) {
  TempHome home;
  pw::StartupSeams seams;
  seams.build_manifest = fake_manifest;
  // Filled from inside the loop, since run_with is what gives the app its identifier.
  std::filesystem::path data, local;
  seams.run_loop = [&](shell::App& app, pw::AppManifest&) {
    data = app.app_data_dir();
    local = app.app_local_data_dir();
  };
  shell::App app;
  EXPECT_EQ(pw::run_with(app, {"parleywick"}, seams), 0);
  EXPECT_EQ(data, home.dir / "config" / "com.parleywick.app");
  EXPECT_EQ(local, home.dir / "data" / "com.parleywick.app");
}

TEST(Startup, ManifestThreadHasItsOwnLargeStack) {
  pw::StartupSeams seams;
  std::size_t seen = 0;
  // Runs on the thread that build_manifest_on_thread starts, so pthread_self names that thread and
  // not the test's. Reading seen afterwards relies on the thread having finished when the call
  // returns.
  seams.build_manifest = [&](shell::AssetTable a) {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &seen);
    pthread_attr_destroy(&attr);
    return fake_manifest(a);
  };
  pw::AppManifest m;
  // Must be an ASSERT: after a failed build the window list could be empty, and front() on an
  // empty vector is undefined.
  ASSERT_TRUE(pw::build_manifest_on_thread(seams, {}, m));
  EXPECT_GE(seen, pw::kManifestStack);
  EXPECT_EQ(m.windows.front().label, "main");
}

TEST(Manifest, BuiltInValues) {
  auto m = pw::build_context({});
  EXPECT_EQ(m.identifier, "com.parleywick.app");
  EXPECT_EQ(m.windows.size(), 1u);
  EXPECT_EQ(m.windows[0].title, "Parleywick");
  EXPECT_EQ(m.windows[0].width, 1100.0);
  EXPECT_EQ(m.windows[0].height, 780.0);
  EXPECT_EQ(m.package.version.minor, 1u);
  EXPECT_EQ(m.package.description.size(), 43u);
  EXPECT_EQ(m.plugins["deep-link"]["desktop"]["schemes"], shell::Json::array({"parleywick"}));
  // Two numbers are not a semantic version; major, minor and patch are all required.
  EXPECT_THROW(pw::parse_semver("0.1"), std::runtime_error);
  EXPECT_THROW(pw::check_url("not a url"), std::runtime_error);
}

// What the page uses is granted to window main on the private origin alone; a
// page elsewhere, another window and every other shell command get nothing.
TEST(Manifest, GrantsTheMainWindowWhatThePageUses) {
  const shell::Acl acl(pw::build_context({}).grants);
  for (const char* cmd : {"plugin:event|listen", "plugin:event|unlisten", "plugin:shell|open", "plugin:dialog|save",
                          "plugin:dialog|confirm", "plugin:dialog|message", "plugin:clipboard|write_text"}) {
    // The last argument says whether the page is on the private origin. Each of the next two
    // checks changes one condition only, so a failure shows which one is ignored.
    EXPECT_TRUE(acl.allows(cmd, "main", true)) << cmd;
    EXPECT_FALSE(acl.allows(cmd, "main", false)) << cmd;
    EXPECT_FALSE(acl.allows(cmd, "other", true)) << cmd;
  }
  // Several of these are neighbours of granted commands, such as read_text beside write_text and
  // emit beside listen, so a grant for a whole plugin would be caught here.
  for (const char* cmd : {"plugin:shell|execute", "plugin:clipboard|read_text", "plugin:fs|read_text_file",
                          "plugin:event|emit", "plugin:window|close"})
    EXPECT_FALSE(acl.allows(cmd, "main", true)) << cmd;
}
