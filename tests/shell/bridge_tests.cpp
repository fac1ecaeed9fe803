/*
 * Drives shell::Bridge through a fake backend and checks who may call a command, how messages are
 * read and answered, how events reach the page and where it may navigate. A message enters through
 * on_message with a reply object that records the answer. What the bridge posts waits in the
 * backend's queue until the test runs it, so a test can look at the state before and after the
 * event loop has had its turn. The thread that creates the backend plays the event loop.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "shell/bridge.hpp"

using shell::Json;

namespace {

constexpr const char* kOrigin = "app://localhost";
constexpr const char* kDevOrigin = "http://localhost:1420";

// A backend whose event loop is a queue the test drains.
class FakeBackend final : public shell::BridgeBackend {
 public:
  // Workers call this too, so the queue is locked; the notification wakes a run_one that waits for
  // work.
  void post(std::function<void()> fn) override {
    std::lock_guard lock(mu);
    queue.push_back(std::move(fn));
    posted.notify_all();
  }
  bool on_event_loop_thread() const override { return std::this_thread::get_id() == loop_thread; }
  std::optional<std::string> page_uri() const override { return uri; }
  // A script counts as running until finish_scripts calls its done. Without a page the result is
  // false and done is dropped uncalled.
  bool run_page_script(const std::string& script, std::function<void()> done) override {
    if (!uri) return false;
    scripts.push_back(script);
    pending_scripts.push_back(std::move(done));
    return true;
  }
  void close_main_window() override { ++close_requests; }
  void open_url(const std::string& url) override { opened.push_back(url); }
  // The dialogs answer before they return, and confirm says yes, which is why an allowed confirm
  // command is expected to yield true.
  void save_dialog(const Json&, std::function<void(std::optional<std::string>)> done) override { done("/tmp/x"); }
  void confirm(const std::string&, std::function<void(bool)> done) override { done(true); }
  void message(const std::string&, std::function<void()> done) override { done(); }
  void write_clipboard(const std::string& text) override { clipboard.push_back(text); }

  // Runs what is queued until nothing is.
  void drain() {
    // Jobs posted by the jobs being run are run as well.
    while (run_one(false)) {
    }
  }
  // Runs what workers post until done() holds.
  void run_until(const std::function<bool()>& done) {
    while (!done()) run_one(true);
  }
  void finish_scripts() {
    // The list is moved out first, so a callback that starts another script adds to a fresh list
    // and does not disturb the loop.
    auto done = std::move(pending_scripts);
    pending_scripts.clear();
    for (auto& d : done) d();
  }

  std::thread::id loop_thread = std::this_thread::get_id();
  std::optional<std::string> uri = std::string(kOrigin) + "/index.html";
  std::mutex mu;
  std::condition_variable posted;
  std::deque<std::function<void()>> queue;
  std::vector<std::string> scripts;
  std::vector<std::function<void()>> pending_scripts;
  std::vector<std::string> opened;
  std::vector<std::string> clipboard;
  int close_requests = 0;

 private:
  bool run_one(bool wait) {
    std::function<void()> fn;
    {
      std::unique_lock lock(mu);
      // There is no timeout: if the awaited job is never posted, the test hangs here instead of
      // failing.
      if (wait) posted.wait(lock, [&] { return !queue.empty(); });
      if (queue.empty()) return false;
      fn = std::move(queue.front());
      queue.pop_front();
    }
    // Runs after the lock is released, because the job may call post, which takes the same mutex.
    fn();
    return true;
  }
};

// Sent covers refusals too, since they travel as an envelope with ok set to false. Failed is for
// messages that could not be read as an invocation.
struct Answer {
  enum Kind { None, Sent, Failed } kind = None;
  std::string text;
};

class RecordingReply final : public shell::PageReply {
 public:
  explicit RecordingReply(Answer& a) : a_(a) {}
  void send(const std::string& envelope) override { a_ = {Answer::Sent, envelope}; }
  void fail(const std::string& message) override { a_ = {Answer::Failed, message}; }

 private:
  Answer& a_;
};

// With the default empty grants every plugin command is refused. Grants in the tests are matched
// against the window label "main".
shell::BridgeConfig config(std::map<std::string, std::vector<shell::Grant>> grants = {}) {
  shell::BridgeConfig c;
  c.origin = kOrigin;
  c.window_label = "main";
  c.acl = shell::Acl(std::move(grants));
  // One application command, answered at once.
  c.invoke_handler = [](shell::Invocation& inv) {
    // Returning false tells the bridge that the name is unknown, which it answers with "not
    // found".
    if (inv.name != "ping") return false;
    // Echoing the arguments lets a test see exactly what the bridge passed on.
    inv.responder.resolve(inv.args);
    return true;
  };
  return c;
}

Answer send(shell::Bridge& bridge, const std::string& text) {
  Answer a;
  bridge.on_message(text, std::make_shared<RecordingReply>(a));
  return a;
}

std::string refused(const std::string& cmd) {
  return shell::reply_envelope(false, "Command " + cmd + " not allowed by ACL");
}

}  // namespace

TEST(BridgeOrigin, OnlyThePrivateOriginReachesTheApplication) {
  const std::string ok = shell::reply_envelope(true, "{}");
  struct Case {
    std::optional<std::string> page;
    bool dev_build;
    bool reaches_app;
  } cases[] = {
      {"app://localhost/index.html", false, true},
      {"app://localhost", false, true},
      {"app://localhost/", false, true},
      {"app://localhostevil/", false, false},
      {"app://localhost.evil.test/", false, false},
      {"app://other/", false, false},
      {"https://evil.test/app://localhost/", false, false},
      {"about:blank", false, false},
      {std::nullopt, false, false},
      {"http://localhost:1420/", false, false},
      {"http://localhost:1420/", true, true},
      {"http://localhost:14200/", true, false},
      {"http://localhost:1420.evil.test/", true, false},
  };
  for (const auto& c : cases) {
    FakeBackend backend;
    backend.uri = c.page;
    auto cfg = config();
    // Without this setting the development address is refused like any foreign page.
    if (c.dev_build) cfg.dev_origin = kDevOrigin;
    shell::Bridge bridge(backend, cfg);
    Answer a = send(bridge, R"({"cmd":"ping","args":{}})");
    // Even a refused page, or no page at all, gets a proper envelope, so the kind is the same in
    // each case.
    EXPECT_EQ(a.kind, Answer::Sent) << c.page.value_or("<none>");
    EXPECT_EQ(a.text, c.reaches_app ? ok : refused("ping")) << c.page.value_or("<none>");
  }
}

TEST(BridgeGrants, PluginCommandsNeedAGrantForTheWindowAndOrigin) {
  const std::string yes = shell::reply_envelope(true, "true");
  struct Case {
    std::vector<shell::Grant> grants;
    std::optional<std::string> page;
    bool allowed;
  } cases[] = {
      {{{"main", true}}, "app://localhost/", true},
      {{{"main", true}}, "https://evil.test/", false},
      {{{"main", false}}, "https://evil.test/", true},
      {{{"other", true}}, "app://localhost/", false},
      {{{"other", false}, {"main", true}}, "app://localhost/", true},
      {{{"Main", false}}, "app://localhost/", false},
      {{}, "app://localhost/", false},
  };
  // The flag in a grant ties it to the private origin: {"main", true} refuses evil.test, {"main",
  // false} lets it in. Labels are case-sensitive, so "Main" does not fit, and one fitting grant
  // among several is enough.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    FakeBackend backend;
    backend.uri = cases[i].page;
    shell::Bridge bridge(backend, config({{"plugin:dialog|confirm", cases[i].grants}}));
    Answer a = send(bridge, R"({"cmd":"plugin:dialog|confirm","args":{"message":"Sure?"}})");
    EXPECT_EQ(a.text, cases[i].allowed ? yes : refused("plugin:dialog|confirm")) << "case " << i;
  }
  // A grant names one command; a plugin command nobody granted is refused, never "not found".
  FakeBackend backend;
  shell::Bridge bridge(backend, config({{"plugin:dialog|confirm", {{"main", true}}}}));
  EXPECT_EQ(send(bridge, R"({"cmd":"plugin:shell|execute"})").text, refused("plugin:shell|execute"));
  // A name without the plugin prefix needs no grant here; it goes to the application's handler,
  // which does not know it.
  EXPECT_EQ(send(bridge, R"({"cmd":"nope"})").text, shell::reply_envelope(false, "Command nope not found"));
}

TEST(BridgeGrants, ClipboardWritesOnlyTextWithItsGrant) {
  FakeBackend backend;
  shell::Bridge bridge(backend, config({{"plugin:clipboard|write_text", {{"main", true}}}}));
  EXPECT_EQ(send(bridge, R"({"cmd":"plugin:clipboard|write_text","args":{"text":"sk-1"}})").text,
            shell::reply_envelope(true, "null"));
  // The number is answered but not written: the clipboard below still holds just "sk-1".
  EXPECT_EQ(send(bridge, R"({"cmd":"plugin:clipboard|write_text","args":{"text":7}})").kind, Answer::Sent);
  EXPECT_EQ(send(bridge, R"({"cmd":"plugin:clipboard|read_text"})").text, refused("plugin:clipboard|read_text"));
  EXPECT_EQ(backend.clipboard, std::vector<std::string>{"sk-1"});

  FakeBackend ungranted;
  shell::Bridge other(ungranted, config());
  EXPECT_EQ(send(other, R"({"cmd":"plugin:clipboard|write_text","args":{"text":"x"}})").text,
            refused("plugin:clipboard|write_text"));
  EXPECT_TRUE(ungranted.clipboard.empty());
}

TEST(BridgeMessages, ReadingAndTheReplyEnvelope) {
  FakeBackend backend;
  shell::Bridge bridge(backend, config());
  // Some of these are valid JSON, but none is an object with a string cmd. The last one lacks its
  // closing brace.
  for (const char* bad : {"", "nope", "[]", "{}", R"({"cmd":1})", R"({"cmd":null})", R"("ping")", R"({"cmd":"ping")"}) {
    Answer a = send(bridge, bad);
    EXPECT_EQ(a.kind, Answer::Failed) << bad;
    EXPECT_EQ(a.text, "malformed invocation") << bad;
  }
  // Missing args reach the handler as an empty object.
  EXPECT_EQ(send(bridge, R"({"cmd":"ping"})").text, R"({"ok":true,"value":{}})");
  EXPECT_EQ(send(bridge, R"({"cmd":"ping","args":[1,"é"]})").text, R"({"ok":true,"value":[1,"é"]})");
  // Any script of the page may post nesting deep enough to exhaust the stack of
  // whatever copies it; it is refused while it is read. 128 levels still pass.
  const auto nested = [](std::size_t levels) {
    // The outer object is the first level and args adds levels - 1 arrays, so nested(128) is one
    // object around 127 arrays and nested(129) is the first to be refused.
    return R"({"cmd":"ping","args":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  Answer deep = send(bridge, nested(200000));
  EXPECT_EQ(deep.kind, Answer::Failed);
  EXPECT_EQ(deep.text, "malformed invocation: nested deeper than 128 levels");
  EXPECT_EQ(send(bridge, nested(129)).text, "malformed invocation: nested deeper than 128 levels");
  EXPECT_EQ(send(bridge, nested(128)).kind, Answer::Sent);
  // Error sentences are escaped into the envelope; invalid UTF-8 is replaced, not thrown.
  EXPECT_EQ(shell::reply_envelope(false, "say \"no\"\n"), R"({"error":"say \"no\"\n","ok":false})");
  // A lone 0xFF is never valid UTF-8; it comes out as U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(shell::reply_envelope(false, "\xFF"), "{\"error\":\"\xEF\xBF\xBD\",\"ok\":false}");
}

TEST(BridgeMessages, AnswersFromAWorkerReachThePageOnTheEventLoop) {
  FakeBackend backend;
  auto cfg = config();
  std::thread worker;
  cfg.invoke_handler = [&](shell::Invocation& inv) {
    // The handler returns while the worker still holds its own copy of the responder.
    worker = std::thread([r = inv.responder] { r.resolve(42); });
    return true;
  };
  shell::Bridge bridge(backend, cfg);
  Answer a = send(bridge, R"({"cmd":"slow"})");
  worker.join();
  // The worker has been joined, so resolve has already run. That nothing has arrived shows the
  // answer waits in the queue instead of being sent from the worker's thread.
  EXPECT_EQ(a.kind, Answer::None);
  backend.drain();
  EXPECT_EQ(a.text, R"({"ok":true,"value":42})");
}

// The toolkit's reply may be released on the event-loop thread only, yet
// workers hold copies of the responder and may drop the last one: before the
// loop has run their answer, after it, or without ever answering.
TEST(BridgeMessages, RepliesAreReleasedOnTheEventLoopWhicheverThreadLetsGoLast) {
  struct Releases {
    std::mutex mu;
    std::vector<std::thread::id> threads;
    int sent = 0;  // event-loop thread only
  } releases;
  class TrackedReply final : public shell::PageReply {
   public:
    explicit TrackedReply(Releases& r) : r_(r) {}
    // Notes which thread destroyed the reply. The lock is needed because a faulty release would
    // happen on a worker.
    ~TrackedReply() override {
      std::lock_guard lock(r_.mu);
      r_.threads.push_back(std::this_thread::get_id());
    }
    void send(const std::string&) override { ++r_.sent; }
    void fail(const std::string&) override {}

   private:
    Releases& r_;
  };

  std::mutex gate_mu;
  std::condition_variable gate_cv;
  bool gate_open = false;
  const auto wait_for_gate = [&] {
    std::unique_lock lock(gate_mu);
    // The predicate lets a worker that arrives after the gate was opened pass straight through.
    gate_cv.wait(lock, [&] { return gate_open; });
  };
  std::vector<std::thread> early, late;
  FakeBackend backend;
  auto cfg = config();
  cfg.invoke_handler = [&](shell::Invocation& inv) {
    const auto kind = inv.args["kind"].get<std::string>();
    // "early" resolves and ends at once. "late" resolves but keeps its copy until the gate opens,
    // and any other kind keeps its copy without ever answering.
    if (kind == "early")
      early.emplace_back([r = inv.responder] { r.resolve(1); });
    else if (kind == "late")
      late.emplace_back([r = inv.responder, &wait_for_gate] {
        r.resolve(2);
        wait_for_gate();
      });
    else
      late.emplace_back([r = inv.responder, &wait_for_gate] { wait_for_gate(); });
    return true;
  };
  shell::Bridge bridge(backend, cfg);
  constexpr int kEach = 16;
  // The test keeps no pointer to the replies, so the bridge and the responder copies alone decide
  // when each is destroyed.
  for (int i = 0; i < kEach; ++i)
    for (std::string kind : {"early", "late", "unanswered"})
      bridge.on_message(R"({"cmd":"async","args":{"kind":")" + kind + R"("}})",
                        std::make_shared<TrackedReply>(releases));

  for (auto& t : early) t.join();  // these let go before the loop runs their answers
  // Sixteen early and sixteen late answers make 32; the unanswered ones never count. The late
  // workers still hold their copies at this point, because the gate is closed.
  backend.run_until([&] { return releases.sent == 2 * kEach; });
  {
    std::lock_guard lock(gate_mu);
    gate_open = true;
  }
  gate_cv.notify_all();
  for (auto& t : late) t.join();  // these after it, or unanswered
  // Copies dropped last on a worker have to be released through a posted job, so the queue is run
  // once more before counting.
  backend.drain();

  std::lock_guard lock(releases.mu);
  // One release for each of the 3 * 16 = 48 messages: fewer would mean a reply that is still held.
  ASSERT_EQ(releases.threads.size(), 3u * kEach);
  for (auto id : releases.threads) EXPECT_EQ(id, backend.loop_thread);
}

TEST(BridgeEvents, DeliveryToListenersAndTheWaitAtClose) {
  FakeBackend backend;
  shell::Bridge bridge(backend, config({{"plugin:event|listen", {{"main", true}}}}));
  bridge.deliver_event("auth:lock", 1);  // nobody listens yet
  backend.drain();
  EXPECT_TRUE(backend.scripts.empty());
  EXPECT_FALSE(bridge.hold_close_for_deliveries());

  // The handler number is the page's own name for its callback. It comes back below both as the
  // first argument of deliver and as the event's id.
  ASSERT_EQ(send(bridge, R"({"cmd":"plugin:event|listen","args":{"event":"auth:lock","handler":7}})").kind,
            Answer::Sent);
  bridge.deliver_event("auth:lock", {{"why", "</script>"}});
  backend.drain();
  ASSERT_EQ(backend.scripts.size(), 1u);
  EXPECT_EQ(backend.scripts[0],
            R"(window.__shell.deliver(7,{"event":"auth:lock","id":7,"payload":{"why":"</script>"}});)");

  // A close waits once for what is still running in the page, then goes on.
  EXPECT_TRUE(bridge.hold_close_for_deliveries());
  // The script is still unfinished, yet the second request is not held, so a page that never
  // finishes cannot keep the window open.
  EXPECT_FALSE(bridge.hold_close_for_deliveries());
  EXPECT_EQ(backend.close_requests, 0);
  backend.finish_scripts();
  // When the last delivery ends, the bridge itself repeats the close it had held back, once.
  EXPECT_EQ(backend.close_requests, 1);
  EXPECT_FALSE(bridge.hold_close_for_deliveries());

  // Without a view nothing is counted as running.
  backend.uri.reset();
  // run_page_script now returns false and will never call done. Counting this delivery would hold
  // the close for something that cannot end.
  bridge.deliver_event("auth:lock", 2);
  backend.drain();
  EXPECT_FALSE(bridge.hold_close_for_deliveries());
}

TEST(BridgeEvents, ANewDocumentHearsOnlyWhatItListensFor) {
  FakeBackend backend;
  shell::Bridge bridge(backend, config({{"plugin:event|listen", {{"main", true}}}}));
  auto listen = [&](const char* event, int handler) {
    std::string msg = std::string(R"({"cmd":"plugin:event|listen","args":{"event":")") + event +
                      R"(","handler":)" + std::to_string(handler) + "}}";
    // A fatal assertion leaves just this lambda, not the whole test.
    ASSERT_EQ(send(bridge, msg).kind, Answer::Sent);
  };
  listen("auth:lock", 3);
  // The reloaded page numbers its callbacks afresh: its 3 is another function.
  bridge.page_replaced();
  listen("auth:signed-out", 3);
  // If the old registration had survived the reload, this event would call the new page's callback
  // 3, which was registered for "auth:signed-out".
  bridge.deliver_event("auth:lock", 1);
  backend.drain();
  EXPECT_TRUE(backend.scripts.empty());
  bridge.deliver_event("auth:signed-out", 1);
  backend.drain();
  ASSERT_EQ(backend.scripts.size(), 1u);
  EXPECT_EQ(backend.scripts[0], R"(window.__shell.deliver(3,{"event":"auth:signed-out","id":3,"payload":1});)");
}

TEST(BridgeNavigation, StaysOnThePrivateOriginAndHandsWebLinksOut) {
  struct Case {
    const char* uri;
    bool new_window;
    bool allowed;
    bool opened;
  } cases[] = {
      {"app://localhost/index.html", false, true, false}, {"about:blank", false, true, false},
      {"app://localhost/index.html", true, false, false}, {"https://example.com/", false, false, true},
      {"http://example.com/", true, false, true},         {"file:///etc/passwd", false, false, false},
      {"javascript:alert(1)", false, false, false},       {"app://localhostevil/", false, false, false},
  };
  // Web links are handed to open_url and refused in the window, whether or not they ask for a new
  // one. The private origin may not open a second window and is not handed out. File and
  // javascript addresses are refused and go nowhere.
  for (const auto& c : cases) {
    FakeBackend backend;
    shell::Bridge bridge(backend, config());
    EXPECT_EQ(bridge.allow_navigation(c.uri, c.new_window), c.allowed) << c.uri;
    EXPECT_EQ(backend.opened, c.opened ? std::vector<std::string>{c.uri} : std::vector<std::string>{}) << c.uri;
  }
}

// A command that reads the page's text gets it undecoded; whatever the raw
// reader declines still arrives, decoded, and what is no invocation fails as before.
TEST(BridgeMessages, RawArgumentsForTheCommandsThatAskForThem) {
  FakeBackend backend;
  auto cfg = config();
  std::vector<shell::Invocation> seen;
  cfg.reads_raw_args = [](std::string_view name) { return name == "raw"; };
  cfg.invoke_handler = [&](shell::Invocation& inv) {
    seen.push_back(inv);
    inv.responder.resolve(nullptr);
    return true;
  };
  shell::Bridge bridge(backend, cfg);

  EXPECT_EQ(send(bridge, R"({"cmd":"raw","args":{"t":"a\nb"}})").kind, Answer::Sent);
  EXPECT_EQ(send(bridge, R"({"cmd":"raw","args":{"t":"\u0041"}})").kind, Answer::Sent);
  EXPECT_EQ(send(bridge, R"({"cmd":"ping","args":{"t":"x"}})").kind, Answer::Sent);
  ASSERT_EQ(seen.size(), 3u);
  ASSERT_TRUE(seen[0].raw);
  EXPECT_EQ(seen[0].name, "raw");
  // The text is the slice as the page wrote it, with its quotes and with the backslash and n as
  // two characters.
  EXPECT_EQ(seen[0].raw->args().find("t")->text, R"("a\nb")");
  // An invocation with raw arguments leaves the decoded ones as an empty object, so a handler has
  // to look at raw first.
  EXPECT_EQ(seen[0].args, Json::object());
  EXPECT_FALSE(seen[1].raw);
  EXPECT_EQ(seen[1].args, (Json{{"t", "A"}}));
  EXPECT_FALSE(seen[2].raw);

  // The outer object is never closed here. Asking for raw arguments loosens neither this check nor
  // the depth limit that follows.
  EXPECT_EQ(send(bridge, R"({"cmd":"raw","args":{"t":"x"})").text, "malformed invocation");
  EXPECT_EQ(send(bridge, R"({"cmd":"raw","args":{"t":)" + std::string(200, '[') + std::string(200, ']') + "}}").text,
            "malformed invocation: nested deeper than 128 levels");
  // Neither of the two failed messages got as far as the handler.
  EXPECT_EQ(seen.size(), 3u);
}
