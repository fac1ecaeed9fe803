#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "shell/web_engine.hpp"

namespace fs = std::filesystem;
using Step = shell::PageLosses::Step;

namespace {

// A character-device major number that no driver of this kernel has registered.
unsigned unused_char_major() {
  // The character devices are listed first, so reading stops at the block heading. Headings and
  // blank lines do not scan as a number and are passed over. If the file cannot be read, the set
  // stays empty and the result is 60.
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

// The step depends on how many losses, the new one included, fall within the last minute: one
// reloads, two reload without compositing, three give up. With losses at 0, 45 and 90 s, the first
// is out of the window by the third, so two count. A loss exactly 60 s old is already out, as the
// row 0, 30, 60 shows.
TEST(PageLosses, CountsLossesWithinASlidingMinute) {
  // Times go to lost() in microseconds; the table holds seconds and is scaled by this.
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
    // The offset of 1000 s keeps the first loss away from time zero, so a zero in the counter's
    // own state cannot pass for a recent loss.
    for (auto t : c.at) got.push_back(losses.lost(1000 * s + t * s));
    EXPECT_EQ(got, c.steps) << c.name;
  }
}

TEST(SoftwareGl, RenderNodeOrMesaSettingDecidesOrLeavesItToTheRenderer) {
  // The process id keeps test runs at the same time apart, and the removal below clears what an
  // earlier process with the same id may have left.
  const fs::path dir = fs::temp_directory_path() / ("pw-dri-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::map<std::string, std::string> vars;
  // The pointer leads into the map's string and holds until vars changes, much as with getenv.
  auto env = [&](const char* n) -> const char* {
    auto it = vars.find(n);
    return it == vars.end() ? nullptr : it->second.c_str();
  };

  // True means software rendering is settled; the empty value means that neither the folder nor
  // the variables decide and the renderer itself has to be asked.
  const std::optional<bool> software = true, ask_the_renderer = std::nullopt;
  EXPECT_EQ(shell::software_gl_by_setting(env, dir / "missing"), software) << "no DRI folder";
  EXPECT_EQ(shell::software_gl_by_setting(env, dir), software) << "an empty DRI folder";
  std::ofstream(dir / "card0").put('x');
  EXPECT_EQ(shell::software_gl_by_setting(env, dir), software) << "a card node alone is no render node";
  // An ordinary file will do as a render node, because what counts is the name and that it opens.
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
    // Assigning the whole map leaves one variable set at a time. The node renderD128 still opens
    // here, so a result of software can come just from that variable. A false value does not claim
    // a GPU; it leaves the question open.
    vars = {{name, value}};
    EXPECT_EQ(shell::software_gl_by_setting(env, dir), by_setting ? software : ask_the_renderer)
        << name << "=" << value;
  }
  vars.clear();

  // A render node counts once it opens, not when access() says it may be opened.
  fs::remove(dir / "renderD128");
  // Root may open a file whatever its mode, so taking the permissions away would prove nothing
  // there.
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
    // Making a device node takes privileges that an ordinary test run lacks, so the case is
    // reported as left out and does not fail the test.
    std::cerr << "no device node can be made here: the render node without a driver is not tried\n";
  }
  fs::remove_all(dir);
}

// Letter case does not matter, and an empty or blank name counts as software, the cautious choice.
// The word LLVM alone is not enough: the radeonsi and SVGA3D names contain it and are GPUs, while
// llvmpipe is not.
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

// The mark must begin a line and the line must end in a newline, so output cut off in the middle
// of a name is not taken for an answer. A marked line with nothing after it gives an empty string,
// which differs from no answer.
TEST(SoftwareGl, OnlyTheMarkedWholeLineIsTheRenderer) {
  const std::optional<std::string> none;
  for (auto [output, renderer] : {
           std::pair{"shell-gl-probe renderer: AMD Radeon RX 6600\n", std::optional<std::string>("AMD Radeon RX 6600")},
           {"MESA: warning: something\nshell-gl-probe renderer: llvmpipe (LLVM 15)\nmore\n",
            std::optional<std::string>("llvmpipe (LLVM 15)")},
           {"shell-gl-probe renderer: \n", std::optional<std::string>("")},
           // Mesa's GALLIUM_HUD=help prints its help on standard output.
           {"Syntax: GALLIUM_HUD=name1[+name2][...][:value1][,name3][...][;name4,name5][...]\n\n  Names:\n", none},
           {"Mesa Intel(R) UHD Graphics 620\n", none},
           {"shell-gl-probe renderer: AMD Radeon", none},
           {"  shell-gl-probe renderer: AMD Radeon\n", none},
           {"", none},
       }) {
    EXPECT_EQ(shell::marked_renderer(output), renderer) << output;
  }
}

namespace {

// The environment the decision changes, as a map; `removable` answers for the
// removal.
struct FakeEnv {
  std::map<std::string, std::string> vars;
  bool removable = true;
  // The three functions keep a pointer to this object, so it must stay in place and outlive the
  // SoftwareGl that uses them.
  shell::Environment env() {
    return {[this](const char* n) -> const char* {
              auto it = vars.find(n);
              return it == vars.end() ? nullptr : it->second.c_str();
            },
            [this](const char* n, const char* v) { vars[n] = v; },
            [this](const char* n) { return removable && vars.erase(n) == 1; }};
  }
  // Tells a variable that is absent from one set to an empty string, which matters where the
  // user's own value is empty.
  std::optional<std::string> cpu_setting() const {
    auto it = vars.find(shell::kCpuPaintingSetting);
    return it == vars.end() ? std::nullopt : std::optional(it->second);
  }
};

// Holds a render node that opens, so that the folder does not settle the question and the probe is
// asked.
struct ProbeDir {
  fs::path dir = fs::temp_directory_path() / ("pw-probe-" + std::to_string(::getpid()));
  ProbeDir() {
    fs::remove_all(dir);
    fs::create_directories(dir / "dri");
    std::ofstream(dir / "dri" / "renderD128").put('x');
  }
  ~ProbeDir() { fs::remove_all(dir); }
  fs::path probe(const std::string& name, const std::string& body) const {
    const fs::path path = dir / name;
    // The stream is a temporary and closes at the end of this statement. A script still open for
    // writing could not be executed.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
};

const std::string kMark = "shell-gl-probe renderer: ";

using Clock = std::chrono::steady_clock;

// Waits, no longer than `bound`, until `done` holds.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  const auto give_up = Clock::now() + bound;
  while (!done()) {
    if (Clock::now() > give_up) return false;
    ::usleep(1000);
  }
  return true;
}

// A reaped process leaves /proc; a zombie stays there.
bool reaped(pid_t pid) {
  return eventually([pid] { return !fs::exists("/proc/" + std::to_string(pid)); });
}

// Runs `rescue` unless it is destroyed within `bound`: a fault that blocks on a
// child fails its test on time instead of hanging it.
class Watchdog {
 public:
  Watchdog(std::chrono::milliseconds bound, std::function<void()> rescue)
      : thread_([done = done_.get_future(), bound, rescue = std::move(rescue)] {
          if (done.wait_for(bound) == std::future_status::timeout) rescue();
        }) {}
  ~Watchdog() {
    done_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> done_;
  std::thread thread_;
};

std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

// The probe runs in a child: its marked answer decides, and one that fails,
// hangs or gives none leaves the page on the CPU. The CPU setting is in place
// from the start and goes only on a GPU's name.
TEST(SoftwareGl, TheProbesAnswerDecidesWhereARenderNodeOpens) {
  ProbeDir d;
  using namespace std::chrono_literals;
  const std::string gpu = "echo '" + kMark + "Mesa Intel(R) UHD Graphics 620 (KBL GT2)'";
  // One probe script and the outcome it must lead to. With removable false, the environment
  // refuses to drop the CPU setting, so the answer is software even though the probe names a GPU.
  struct Case {
    const char* name;
    fs::path program;
    bool software;
    bool removable = true;
  } cases[] = {
      {"a GPU", d.probe("gpu", gpu), false},
      {"a GPU after a driver's chatter", d.probe("chatter", "echo 'libEGL warning: DRI3'; " + gpu), false},
      {"llvmpipe", d.probe("llvmpipe", "echo '" + kMark + "llvmpipe (LLVM 15.0.6, 256 bits)'"), true},
      {"a GPU's name unmarked", d.probe("unmarked", "echo 'AMD Radeon'"), true},
      {"a driver's help and no answer", d.probe("help", "echo 'Syntax: GALLIUM_HUD=name1'; echo 'AMD Radeon'"), true},
      {"a probe that fails after naming a GPU", d.probe("fails", gpu + "; exit 1"), true},
      {"a probe killed by a signal", d.probe("killed", gpu + "; kill -9 $$"), true},
      {"a probe that prints nothing", d.probe("silent", "exit 0"), true},
      {"a probe that hangs", d.probe("hangs", gpu + "; exec sleep 30"), true},
      {"a probe that closes its output and hangs", d.probe("closes", gpu + "; exec sleep 30 >&-"), true},
      {"no probe program", d.dir / "missing", true},
      {"no probe at all", fs::path(), true},
      {"a GPU, where the setting may not be taken away", d.probe("kept", gpu), true, false},
  };
  for (const auto& c : cases) {
    // Starts empty for each case, as a CPU setting left from the case before would pass for the
    // user's own.
    FakeEnv env;
    env.removable = c.removable;
    // Taken before the constructor, so the time covers both starting the probe and waiting for it.
    // The hanging scripts sleep for 30 s against a limit of 500 ms; the bound of 5 s leaves room
    // for a slow machine and still catches a full wait.
    const auto start = std::chrono::steady_clock::now();
    shell::SoftwareGl gl(env.env(), c.program, 500ms, d.dir / "dri");
    EXPECT_EQ(env.cpu_setting(), "1") << c.name << ": the safe side until the probe tells";
    EXPECT_EQ(gl.software(), c.software) << c.name;
    // The variable must agree with the answer: kept at "1" for software, gone for a GPU.
    EXPECT_EQ(env.cpu_setting(), c.software ? std::optional<std::string>("1") : std::nullopt) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << c.name << ": the probe's time-out holds";
  }
}

TEST(SoftwareGl, SettingsDecideWithoutAProbeAndTheUsersOwnStands) {
  ProbeDir d;
  using namespace std::chrono_literals;
  // The probe creates this file as its first act, so its absence at the end shows that no probe
  // got to run.
  const fs::path ran = d.dir / "ran";
  const auto marks = d.probe("marks", "touch '" + ran.string() + "'; echo '" + kMark + "AMD Radeon'");
  // No render node: software, no probe.
  FakeEnv no_node;
  // The folder "empty" was not made, so there is no render node and software is settled at once.
  shell::SoftwareGl decided(no_node.env(), marks, 500ms, d.dir / "empty");
  EXPECT_TRUE(decided.software());
  EXPECT_EQ(no_node.cpu_setting(), "1");
  // The user's own setting, whatever its value, stands: nothing probed, nothing changed.
  for (const char* value : {"0", "1", ""}) {
    // The value "0" and the empty string count as set too, and software() still says true: what
    // matters is that the variable exists, not what it says.
    FakeEnv user;
    user.vars[shell::kCpuPaintingSetting] = value;
    shell::SoftwareGl gl(user.env(), marks, 500ms, d.dir / "dri");
    EXPECT_TRUE(gl.software()) << value;
    EXPECT_EQ(user.cpu_setting(), value);
  }
  EXPECT_FALSE(fs::exists(ran)) << "a probe ran";
}

// The time limit bounds the waiting: an answer given in time is read whenever
// the program comes to ask.
TEST(SoftwareGl, AnAnswerInThePipeIsReadPastTheTimeLimit) {
  ProbeDir d;
  FakeEnv env;
  // The limit of 1 ms has run out long before software() is called below, yet the answer already
  // waits in the pipe.
  shell::SoftwareGl gl(env.env(), d.probe("gpu", "echo '" + kMark + "AMD Radeon RX 6600'"),
                       std::chrono::milliseconds(1), d.dir / "dri");
  // Once the probe has ended (seen without reaping it), its deadline long past.
  siginfo_t info{};
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // WNOWAIT leaves the ended child to be collected by SoftwareGl, which needs its exit status;
  // reaping it here would take that away. WNOHANG makes this a poll, where si_pid stays 0 until a
  // child has ended, and the loop stops after ten seconds at the latest.
  while (!(::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) &&
         std::chrono::steady_clock::now() < give_up)
    ::usleep(1000);
  ASSERT_NE(info.si_pid, 0) << "the probe ended";
  EXPECT_FALSE(gl.software());
  EXPECT_EQ(env.cpu_setting(), std::nullopt);
}

// Removing a variable while other threads read the environment is safe only
// for the last one.
TEST(SoftwareGl, OnlyTheLastVariableIsTakenAway) {
  ::unsetenv("PW_TEST_FIRST");
  ::unsetenv("PW_TEST_SECOND");
  ::setenv("PW_TEST_FIRST", "1", 1);
  ::setenv("PW_TEST_SECOND", "1", 1);
  // Both names were unset and then set in turn, so PW_TEST_SECOND stands last. The first can
  // therefore not be removed yet and keeps its value; once the second is gone it is the last one,
  // and the same call succeeds.
  EXPECT_FALSE(shell::remove_last_variable("PW_TEST_FIRST"));
  EXPECT_STREQ(std::getenv("PW_TEST_FIRST"), "1");
  EXPECT_TRUE(shell::remove_last_variable("PW_TEST_SECOND"));
  EXPECT_EQ(std::getenv("PW_TEST_SECOND"), nullptr);
  EXPECT_TRUE(shell::remove_last_variable("PW_TEST_FIRST"));
  EXPECT_EQ(std::getenv("PW_TEST_FIRST"), nullptr);
  EXPECT_FALSE(shell::remove_last_variable("PW_TEST_FIRST")) << "not there";
}

// A probe whose kill does not take at once (a GPU driver stuck in the kernel)
// holds neither the answer nor the destruction: it is reaped once it dies.
TEST(RendererProbe, AProbeThatWillNotDieHoldsNothing) {
  ProbeDir d;
  using namespace std::chrono_literals;
  const auto hangs = d.probe("hangs", "exec sleep 30");
  for (const bool asked : {true, false}) {
    const char* name = asked ? "asked" : "destroyed unasked";
    std::atomic<pid_t> child = 0;
    const auto start = Clock::now();
    {
      Watchdog watchdog(5s, [&] {
        if (child > 0) ::kill(child, SIGKILL);
      });
      std::optional<shell::RendererProbe> probe;
      probe.emplace(hangs, 300ms, [&](pid_t pid) { child = pid; });
      if (asked) {
        EXPECT_EQ(probe->renderer(), std::nullopt) << name;
        EXPECT_LT(Clock::now() - start, 1500ms) << name << ": the answer waits for the child's death";
      }
      const auto destroyed = Clock::now();
      probe.reset();
      EXPECT_LT(Clock::now() - destroyed, 1000ms) << name << ": the destruction waits for the child's death";
    }
    ASSERT_GT(child, 0) << name << ": the child was ended";
    ::kill(child, SIGKILL);
    EXPECT_TRUE(reaped(child)) << name << ": the child is reaped once it dies";
  }
}

// As a GPU driver stuck in the kernel: under the cgroup v1 freezer a frozen
// task's SIGKILL stays pending until it is thawed.
TEST(RendererProbe, AProbeFrozenInTheKernelDoesNotHoldTheAnswer) {
  using namespace std::chrono_literals;
  const fs::path freezer = "/sys/fs/cgroup/freezer";
  if (!fs::exists(freezer / "cgroup.procs")) GTEST_SKIP() << "no cgroup v1 freezer here";
  const fs::path group = freezer / ("pw-probe-" + std::to_string(::getpid()));
  std::error_code ec;
  if (!fs::create_directory(group, ec)) GTEST_SKIP() << "the freezer takes no group here: " << ec.message();
  // Thawed and removed whatever happens; the group goes once its task has died.
  struct Group {
    fs::path dir;
    void thaw() const { std::ofstream(dir / "freezer.state") << "THAWED"; }
    ~Group() {
      thaw();
      eventually([this] { return ::rmdir(dir.c_str()) == 0; });
    }
  } frozen{group};
  ProbeDir d;
  const auto joins = d.probe("joins", "echo $$ > '" + (group / "cgroup.procs").string() + "'; exec sleep 30");
  const auto start = Clock::now();
  shell::RendererProbe probe(joins, 1000ms);
  if (!eventually([&] { return !read_all(group / "cgroup.procs").empty(); }, 5s))
    GTEST_SKIP() << "the probe may not join the group here";
  const pid_t child = std::stoi(read_all(group / "cgroup.procs"));
  std::ofstream(group / "freezer.state") << "FROZEN";
  if (!eventually([&] { return read_all(group / "freezer.state") == "FROZEN\n"; }))
    GTEST_SKIP() << "the group does not freeze here";
  {
    Watchdog watchdog(5s, [&] { frozen.thaw(); });
    EXPECT_EQ(probe.renderer(), std::nullopt);
  }
  EXPECT_LT(Clock::now() - start, 2000ms) << "the answer waits for the frozen child";
  if (!fs::exists("/proc/" + std::to_string(child))) GTEST_SKIP() << "this kernel's freezer lets a kill through";
  frozen.thaw();
  EXPECT_TRUE(reaped(child)) << "the child is reaped once thawed";
}

// A child of the probe's own that keeps its output open holds neither the
// answer nor the time it comes in.
TEST(RendererProbe, TheProbesEndNotItsOutputsEndDecides) {
  ProbeDir d;
  using namespace std::chrono_literals;
  const fs::path grandchild = d.dir / "grandchild";
  const auto start = Clock::now();
  shell::RendererProbe probe(d.probe("forks", "sleep 30 & echo $! > '" + grandchild.string() + "'; echo '" + kMark +
                                                  "AMD Radeon RX 6600'; exit 0"),
                             5000ms);
  EXPECT_EQ(probe.renderer(), "AMD Radeon RX 6600");
  EXPECT_LT(Clock::now() - start, 2000ms) << "the answer waited for the output's end";
  ASSERT_TRUE(eventually([&] { return read_all(grandchild).ends_with('\n'); }));
  ::kill(std::stoi(read_all(grandchild)), SIGKILL);
}
