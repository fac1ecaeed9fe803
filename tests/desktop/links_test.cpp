/*
 * Tests how links and close requests reach the application: links from a second launch's
 * arguments, from a JSON list of URLs and from the program's own first arguments, then the veto on
 * closing the main window. LinkFixture gathers what the app emits on the deep-link event, and
 * RecordingWindow notes the calls made on the window, so tests can compare plain lists. CloseRoad
 * supplies a task that blocks until released, so close requests can arrive while the flag is still
 * unset.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "desktop/close_veto.hpp"
#include "desktop/links.hpp"
#include "support/turkish_locale.hpp"
#include "support/without_threads.hpp"

namespace {

using shell::Json;

// The calls are kept in order under a mutex, since close tasks call close() from other threads
// than the one that reads the list.
struct RecordingWindow : shell::Window {
  const std::string& label() const override { return label_; }
  void show() override { record("show"); }
  void set_focus() override { record("focus"); }
  void close() override { record("close"); }
  void on_window_event(std::function<void(shell::WindowEvent&)>) override {}
  void record(const char* call) {
    std::lock_guard lock(mu);
    calls.push_back(call);
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mu);
    return calls;
  }
  std::string label_ = "main";
  std::mutex mu;
  std::vector<std::string> calls;
};

// The listener captures this, so a fixture must stay where it was built. The constructor body runs
// after the members below are initialised, so window is already set there.
struct LinkFixture {
  LinkFixture() {
    app.add_window(window);
    app.listen(pw::kDeepLinkAuthEvent, [this](const Json& p) { links.push_back(p.get<std::string>()); });
  }
  shell::App app;
  std::shared_ptr<RecordingWindow> window = std::make_shared<RecordingWindow>();
  std::vector<std::string> links;
};

TEST(SecondInstance, ForwardsTheFirstLinkArgumentAndBringsTheWindowForward) {
  struct Case {
    std::vector<std::string> argv;
    std::vector<std::string> forwarded;
  };
  const Case cases[] = {
      {{"/opt/pw", "parleywick://auth?token=t1"}, {"parleywick://auth?token=t1"}},
      {{"/opt/pw", "--x", "parleywick://a", "parleywick://b"}, {"parleywick://a"}},
      {{"/opt/pw", "parleywick://"}, {"parleywick://"}},
      {{"parleywick://odd-program-path"}, {"parleywick://odd-program-path"}},
      {{"/opt/pw"}, {}},
      {{"/opt/pw", "Parleywick://auth?token=t"}, {}},
      {{"/opt/pw", " parleywick://auth?token=t"}, {}},
      {{"/opt/pw", "parleywick:/auth"}, {}},
  };
  for (const auto& c : cases) {
    LinkFixture f;
    pw::on_second_instance(f.app, c.argv, "/home/u");
    EXPECT_EQ(f.links, c.forwarded) << c.argv.back();
    const std::vector<std::string> raised = {"show", "focus"};
    EXPECT_EQ(f.window->snapshot(), c.forwarded.empty() ? std::vector<std::string>{} : raised) << c.argv.back();
  }
}

TEST(SecondInstance, WithoutAMainWindowTheLinkIsStillForwarded) {
  shell::App app;
  std::vector<std::string> links;
  app.listen(pw::kDeepLinkAuthEvent, [&](const Json& p) { links.push_back(p.get<std::string>()); });
  pw::on_second_instance(app, {"/opt/pw", "parleywick://x"}, "/");
  EXPECT_EQ(links, std::vector<std::string>{"parleywick://x"});
}

TEST(DeepLinkUrls, ForwardsEveryMatchingNormalisedUrlInOrder) {
  struct Case {
    const char* payload;
    std::vector<std::string> forwarded;
  };
  const Case cases[] = {
      {R"(["parleywick://auth?token=a", "https://x.test/", "parleywick://auth?token=b"])",
       {"parleywick://auth?token=a", "parleywick://auth?token=b"}},
      {R"(["PARLEYWICK://auth?token=C"])", {"parleywick://auth?token=C"}},
      {R"([" parleywick://a\n"])", {"parleywick://a"}},
      {R"(["parleywick:auth"])", {}},
      {R"(["parleywick://a", "no scheme here"])", {}},
      {R"(["parleywick://a", 5])", {}},
      {R"("parleywick://a")", {}},
      {R"({"url": "parleywick://a"})", {}},
      {"[]", {}},
  };
  for (const auto& c : cases) {
    LinkFixture f;
    pw::on_deep_link_urls(f.app, Json::parse(c.payload));
    EXPECT_EQ(f.links, c.forwarded) << c.payload;
    // Unlike a second launch, this path does not raise the window.
    EXPECT_TRUE(f.window->snapshot().empty());
  }
}

TEST(FirstLaunchLink, OnlyASingleLinkArgumentCounts) {
  using V = std::vector<std::string>;
  EXPECT_EQ(pw::first_launch_link(V{"/opt/pw", "parleywick://auth?token=t"}), "parleywick://auth?token=t");
  // Here the scheme is folded, unlike in on_second_instance, where a capital letter makes the
  // argument miss.
  EXPECT_EQ(pw::first_launch_link(V{"/opt/pw", "ParleyWick://auth"}), "parleywick://auth");
  EXPECT_EQ(pw::first_launch_link(V{"/opt/pw"}), std::nullopt);
  EXPECT_EQ(pw::first_launch_link(V{"/opt/pw", "parleywick://a", "parleywick://b"}), std::nullopt);
  EXPECT_EQ(pw::first_launch_link(V{"/opt/pw", "--automation"}), std::nullopt);
  EXPECT_EQ(pw::first_launch_link(V{"/opt/pw", "https://x.test"}), std::nullopt);
}

TEST(FirstLaunchLink, TheSchemeFoldsAlikeInEveryLocale) {
  TurkishLocale turkish;
  if (!turkish.active()) GTEST_SKIP() << "no Turkish locale can be made here (localedef and its sources)";
  using V = std::vector<std::string>;
  EXPECT_EQ(pw::first_launch_link(V{"/opt/pw", "PARLEYWICK://auth?token=t"}), "parleywick://auth?token=t");
  LinkFixture f;
  pw::on_deep_link_urls(f.app, Json::array({"PARLEYWICK://auth?token=I"}));
  EXPECT_EQ(f.links, std::vector<std::string>{"parleywick://auth?token=I"});
}

// A stand-in for the sign-out task: waits to be released, then sets the flag and closes.
struct CloseRoad {
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  int tasks_done = 0;
  pw::CloseTask task = [this](shell::App app, pw::CloseInProgress flag) {
    {
      // This scope gives up the lock before it is taken again below; the mutex is not recursive,
      // so keeping it would block the task against itself.
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return released; });
    }
    // The flag goes up before close(), so that a close request raised by that call would find it
    // set and pass.
    flag->store(true);
    app.window("main")->close();
    // Counting and notifying under the lock keeps the waiting test from returning, and destroying
    // cv, before notify_all is done.
    std::lock_guard lock(mu);
    ++tasks_done;
    cv.notify_all();
  };
  void release_and_wait_for(int n) {
    std::unique_lock lock(mu);
    released = true;
    cv.notify_all();
    // The time limit turns a task that was never started into a failure instead of a hang.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return tasks_done >= n; }));
  }
};

TEST(CloseVeto, VetoesEveryCloseUntilTheTaskSetsTheFlag) {
  shell::App app;
  auto window = std::make_shared<RecordingWindow>();
  app.add_window(window);
  auto flag = std::make_shared<std::atomic<bool>>(false);
  CloseRoad road;

  shell::WindowEvent other;
  pw::on_main_window_event(app, flag, other, road.task);
  EXPECT_FALSE(other.close_prevented);

  // Two requests while the sign-out runs: both vetoed, each with a task of its own.
  shell::WindowEvent first{shell::WindowEvent::Kind::CloseRequested};
  shell::WindowEvent second{shell::WindowEvent::Kind::CloseRequested};
  pw::on_main_window_event(app, flag, first, road.task);
  pw::on_main_window_event(app, flag, second, road.task);
  EXPECT_TRUE(first.close_prevented);
  EXPECT_TRUE(second.close_prevented);
  road.release_and_wait_for(2);
  EXPECT_TRUE(flag->load());
  EXPECT_EQ(window->snapshot(), (std::vector<std::string>{"close", "close"}));

  shell::WindowEvent again{shell::WindowEvent::Kind::CloseRequested};
  pw::on_main_window_event(app, flag, again, road.task);
  EXPECT_FALSE(again.close_prevented);
}

// Without a worker for the sign-out the close goes ahead unvetoed, rather than
// throwing into the toolkit's signal handler or holding the window open for good.
TEST(CloseVeto, ACloseTaskThatCannotStartLetsTheWindowClose) {
  const ChildRun run = run_without_threads([] {
    shell::App app;
    auto flag = std::make_shared<std::atomic<bool>>(false);
    shell::WindowEvent ev{shell::WindowEvent::Kind::CloseRequested};
    pw::on_main_window_event(app, flag, ev, [](shell::App, pw::CloseInProgress) {});
    return std::string(ev.close_prevented ? "vetoed" : "closes");
  });
  ASSERT_TRUE(run.exited) << "the child ended on signal " << -run.code;
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.output, "closes");
}

}  // namespace
