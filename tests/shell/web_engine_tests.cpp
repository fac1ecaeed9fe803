#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "shell/web_engine.hpp"

namespace fs = std::filesystem;
using Step = shell::PageLosses::Step;

namespace {

// A character-device major number that no driver of this kernel has registered.
unsigned unused_char_major() {
  std::ifstream devices("/proc/devices");
  std::set<unsigned> used;
  for (std::string line; std::getline(devices, line) && line != "Block devices:";) {
    unsigned major = 0;
    if (std::sscanf(line.c_str(), "%u", &major) == 1) used.insert(major);
  }
  unsigned major = 60;  // the first range kept for local use
  while (used.contains(major)) ++major;
  return major;
}

}  // namespace

TEST(PageLosses, CountsLossesWithinASlidingMinute) {
  constexpr std::int64_t s = 1'000'000;
  struct Case {
    const char* name;
    std::vector<std::int64_t> at;  // seconds
    std::vector<Step> steps;
  } cases[] = {
      {"three close together give up", {0, 10, 20}, {Step::Reload, Step::ReloadWithoutCompositing, Step::GiveUp}},
      {"each 45 s after the one before: never three in a minute",
       {0, 45, 90, 135},
       {Step::Reload, Step::ReloadWithoutCompositing, Step::ReloadWithoutCompositing, Step::ReloadWithoutCompositing}},
      {"a loss a minute after the first no longer counts it",
       {0, 30, 60},
       {Step::Reload, Step::ReloadWithoutCompositing, Step::ReloadWithoutCompositing}},
      {"a quiet minute starts afresh", {0, 100, 200}, {Step::Reload, Step::Reload, Step::Reload}},
      {"the third within a minute of the second and the first",
       {0, 59, 59},
       {Step::Reload, Step::ReloadWithoutCompositing, Step::GiveUp}},
  };
  for (const auto& c : cases) {
    shell::PageLosses losses;
    std::vector<Step> got;
    for (auto t : c.at) got.push_back(losses.lost(1000 * s + t * s));
    EXPECT_EQ(got, c.steps) << c.name;
  }
}

TEST(SoftwareGl, RenderNodeOrMesaSettingDecidesOrLeavesItToTheRenderer) {
  const fs::path dir = fs::temp_directory_path() / ("pw-dri-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::map<std::string, std::string> vars;
  auto env = [&](const char* n) -> const char* {
    auto it = vars.find(n);
    return it == vars.end() ? nullptr : it->second.c_str();
  };

  const std::optional<bool> software = true, ask_the_renderer = std::nullopt;
  EXPECT_EQ(shell::software_gl_by_setting(env, dir / "missing"), software) << "no DRI folder";
  EXPECT_EQ(shell::software_gl_by_setting(env, dir), software) << "an empty DRI folder";
  std::ofstream(dir / "card0").put('x');
  EXPECT_EQ(shell::software_gl_by_setting(env, dir), software) << "a card node alone is no render node";
  std::ofstream(dir / "renderD128").put('x');
  EXPECT_EQ(shell::software_gl_by_setting(env, dir), ask_the_renderer) << "a render node that opens";

  // Mesa reads LIBGL_ALWAYS_SOFTWARE as a boolean: only 1 and the words true, y, yes in any case are true.
  for (auto [name, value, by_setting] : {std::tuple{"LIBGL_ALWAYS_SOFTWARE", "1", true},
                                         {"LIBGL_ALWAYS_SOFTWARE", "true", true},
                                         {"LIBGL_ALWAYS_SOFTWARE", "TRUE", true},
                                         {"LIBGL_ALWAYS_SOFTWARE", "y", true},
                                         {"LIBGL_ALWAYS_SOFTWARE", "Yes", true},
                                         {"LIBGL_ALWAYS_SOFTWARE", "0", false},
                                         {"LIBGL_ALWAYS_SOFTWARE", "", false},
                                         {"LIBGL_ALWAYS_SOFTWARE", "no", false},
                                         {"LIBGL_ALWAYS_SOFTWARE", "N", false},
                                         {"LIBGL_ALWAYS_SOFTWARE", "f", false},
                                         {"LIBGL_ALWAYS_SOFTWARE", "False", false},
                                         {"LIBGL_ALWAYS_SOFTWARE", "2", false},
                                         {"LIBGL_ALWAYS_SOFTWARE", "yess", false},
                                         {"GALLIUM_DRIVER", "llvmpipe", true},
                                         {"GALLIUM_DRIVER", "softpipe", true},
                                         {"GALLIUM_DRIVER", "iris", false}}) {
    vars = {{name, value}};
    EXPECT_EQ(shell::software_gl_by_setting(env, dir), by_setting ? software : ask_the_renderer)
        << name << "=" << value;
  }
  vars.clear();

  // A render node counts once it opens, not when access() says it may be opened.
  fs::remove(dir / "renderD128");
  if (::geteuid() != 0) {
    std::ofstream(dir / "renderD128").put('x');
    fs::permissions(dir / "renderD128", fs::perms::none);
    EXPECT_EQ(shell::software_gl_by_setting(env, dir), software) << "a render node without access";
    fs::remove(dir / "renderD128");
  }
  // A device node of a major number no driver holds: access() passes it (for root, whatever its
  // mode), open() fails with ENXIO.
  if (::mknod((dir / "renderD129").c_str(), S_IFCHR | 0666, makedev(unused_char_major(), 129)) == 0) {
    EXPECT_EQ(shell::software_gl_by_setting(env, dir), software) << "a render node without a driver";
  } else {
    std::cerr << "no device node can be made here: the render node without a driver is not tried\n";
  }
  fs::remove_all(dir);
}

TEST(SoftwareGl, SoftwareRendererNames) {
  for (auto [renderer, software] :
       {std::pair{"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"LLVMPIPE (LLVM 19.1.7, 128 bits)", true},
        {"softpipe", true},
        {"Mesa DRI swrast", true},
        {"Software Rasterizer", true},
        {"Google SwiftShader", true},
        {"", true},
        {"  ", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
        {"virgl (Intel(R) Iris(R) Xe Graphics)", false},
        {"SVGA3D; build: RELEASE;  LLVM;", false}}) {
    EXPECT_EQ(shell::software_renderer(renderer), software) << renderer;
  }
}

// The probe runs in a child: what it prints decides, and one that fails, hangs
// or prints nothing leaves the page on the CPU.
TEST(SoftwareGl, TheProbesRendererDecidesWhereARenderNodeOpens) {
  const fs::path dir = fs::temp_directory_path() / ("pw-probe-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "dri");
  std::ofstream(dir / "dri" / "renderD128").put('x');
  auto probe = [&](const std::string& name, const std::string& body) {
    const fs::path path = dir / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  };
  auto env = [](const char*) -> const char* { return nullptr; };
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    fs::path program;
    bool software;
  } cases[] = {
      {"a GPU", probe("gpu", "echo 'Mesa Intel(R) UHD Graphics 620 (KBL GT2)'"), false},
      {"llvmpipe", probe("llvmpipe", "echo 'llvmpipe (LLVM 15.0.6, 256 bits)'"), true},
      {"a probe that fails after naming a GPU", probe("fails", "echo 'AMD Radeon'; exit 1"), true},
      {"a probe killed by a signal", probe("killed", "echo 'AMD Radeon'; kill -9 $$"), true},
      {"a probe that prints nothing", probe("silent", "exit 0"), true},
      {"a probe that hangs", probe("hangs", "echo 'AMD Radeon'; exec sleep 30"), true},
      {"no probe program", dir / "missing", true},
      {"no probe at all", fs::path(), true},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    shell::SoftwareGl gl(env, c.program, 500ms, dir / "dri");
    EXPECT_EQ(gl.software(), c.software) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << c.name << ": the probe's time-out holds";
  }
  // Where settings decide, no probe runs.
  const fs::path ran = dir / "ran";
  shell::SoftwareGl decided(env, probe("marks", "touch '" + ran.string() + "'; echo 'AMD Radeon'"), 500ms,
                            dir / "empty");
  EXPECT_TRUE(decided.software());
  EXPECT_FALSE(fs::exists(ran));
  fs::remove_all(dir);
}
