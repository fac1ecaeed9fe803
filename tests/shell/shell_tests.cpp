/*
 * Exercises the desktop shell's asset lookup, command grants, page events and application core
 * in-process, with lambdas standing in for dialogs, clipboard and browser. Asset tests compress
 * known pages, put them in a table and expect the plain bytes back from a URL. Plugin tests send
 * an Invocation through handle_plugin, which consults the Acl before touching PluginHost or
 * PageListeners and answers through the Responder. Those answers are captured in locals and
 * checked right after the call, so the fake host must answer synchronously. The remaining tests
 * cover state, listeners, data folders and locking.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <thread>

#include "shell/app.hpp"
#include "shell/args.hpp"
#include "shell/assets.hpp"
#include "shell/plugins.hpp"
#include "support/turkish_locale.hpp"

using shell::Json;

namespace {

// `size` goes in as the capacity of `out` and comes back as the number of bytes written, so the
// final resize cuts the unused tail. Without it the table would carry trailing zero bytes after
// the compressed stream.
std::string brotli(const std::string& plain) {
  size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const uint8_t*>(plain.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

const std::string kPage =
    "<!doctype html><html lang=\"en\"><head><title>Parleywick</title></head><body><div "
    "id=\"root\"></div></body></html>";
const std::string kScript = "console.log('hi')";
const std::string kStyle = "body{margin:0}";

// The entries hold raw pointers into this object's own strings, so the strings must neither change
// nor go away while a table is in use. A copied Fixture would have entries that still point into
// the original; use it in place, as the tests do.
struct Fixture {
  std::string page = brotli(kPage), script = brotli(kScript), style = brotli(kStyle), bad = "not brotli";
  std::vector<shell::AssetEntry> entries;
  Fixture() {
    // `b` must be one of the members: a temporary passed here would be gone before the table is
    // read.
    auto add = [&](const char* key, const std::string& b) {
      entries.push_back({key, reinterpret_cast<const uint8_t*>(b.data()), b.size()});
    };
    add("/index.html", page);
    add("/assets/index-abcd1234.js", script);
    add("/assets/index-ef567890.css", style);
    add("/docs/index.html", page);
    add("/broken.js", bad);
  }
  // A view of pointer and count, with no ownership: it is valid only while the fixture lives and
  // `entries` does not grow.
  shell::AssetTable table() const { return {entries.data(), entries.size()}; }
};

}  // namespace

// The query and fragment are dropped, and escapes and backslashes are normalised before the
// lookup: "/assets%2Findex-ef567890.css" and "/assets\index-ef567890.css" both find
// "/assets/index-ef567890.css". A path that finds nothing usable gets the page with status 200,
// which lets a client-side route survive a reload.
TEST(AssetResolution, FallbacksAndContentTypes) {
  Fixture f;
  struct Case {
    const char* url;
    // The expected body is the uncompressed text, so a match also proves that the stored entry was
    // decompressed.
    const std::string* body;
    const char* type;
  } cases[] = {
      {"app://localhost", &kPage, "text/html"},
      {"app://localhost/", &kPage, "text/html"},
      {"app://localhost/index.html", &kPage, "text/html"},
      {"app://localhost/some/deep/path/that/names/nothing", &kPage, "text/html"},
      {"app://localhost/assets/index-abcd1234.js?v=1", &kScript, "text/javascript"},
      {"app://localhost/assets/index-abcd1234.js#frag", &kScript, "text/javascript"},
      {"app://localhost/assets/index-ef567890.css", &kStyle, "text/css"},
      {"app://localhost/assets%2Findex-ef567890.css", &kStyle, "text/css"},
      {"app://localhost/assets\\index-ef567890.css", &kStyle, "text/css"},
      {"app://localhost/docs/", &kPage, "text/html"},
      {"app://localhost/broken.js", &kPage, "text/html"},  // undecodable: falls back to the page
      {"app://localhost/missing.bin", &kPage, "text/html"},
      {"app://localhost/%zz/%E0%A4", &kPage, "text/html"},
      // A dot-dot segment climbs nowhere: it names no asset, so the page answers.
      {"app://localhost/nothing/../assets/index-abcd1234.js", &kPage, "text/html"},
      {"app://localhost/nothing/%2e%2e/assets/index-abcd1234.js", &kPage, "text/html"},
      {"app://localhost/nothing/%2E%2E%2Fassets/index-abcd1234.js", &kPage, "text/html"},
      {"app://localhost/nothing\\..\\assets\\index-ef567890.css", &kPage, "text/html"},
      {"app://localhost/assets/./index-abcd1234.js", &kPage, "text/html"},
  };
  for (const auto& c : cases) {
    auto res = shell::resolve_asset_request(f.table(), c.url, "app://localhost");
    EXPECT_EQ(res.status, 200) << c.url;
    EXPECT_EQ(res.body, *c.body) << c.url;
    // The type follows the content served, not the name asked for: "/missing.bin" and "/broken.js"
    // both come back as text/html because the page answers for them.
    EXPECT_EQ(res.content_type, c.type) << c.url;
  }
}

// The fallback needs an index page of its own; with an empty table there is nothing left to serve,
// and the request fails instead of returning an empty 200.
TEST(AssetResolution, MissingPageIs500) {
  shell::AssetTable empty;
  EXPECT_EQ(shell::resolve_asset_request(empty, "app://localhost/", "app://localhost").status, 500);
}

TEST(AssetResolution, ContentTypeRules) {
  EXPECT_EQ(shell::content_type_for("x.svg", "<html>"), "image/svg+xml");  // .svg skips sniffing
  // An unrecognised extension and a missing one differ: the first gives text/html, the second
  // application/octet-stream for the same plain body.
  EXPECT_EQ(shell::content_type_for("x.unknownext", "plain"), "text/html");
  EXPECT_EQ(shell::content_type_for("noext", "plain"), "application/octet-stream");
  EXPECT_EQ(shell::content_type_for("x.bin", "plain"), "application/octet-stream");
  // The PNG signature in the body outranks the .js extension.
  EXPECT_EQ(shell::content_type_for("x.js", "\x89PNG\r\n\x1a\nxx"), "image/png");
  // "%20" becomes a space, while "%4" lacks its second hex digit and is kept as written.
  EXPECT_EQ(shell::percent_decode_lossy("a%20b%4"), "a b%4");
  // A lone byte FF is not valid UTF-8, so it turns into U+FFFD, whose UTF-8 form is EF BF BD.
  EXPECT_EQ(shell::percent_decode_lossy("%FF"), "\xEF\xBF\xBD");
}

TEST(AssetResolution, TypesFoldAlikeInEveryLocale) {
  TurkishLocale turkish;
  if (!turkish.active()) GTEST_SKIP() << "no Turkish locale can be made here (localedef and its sources)";
  EXPECT_EQ(shell::content_type_for("favicon.ICO", "x"), "image/vnd.microsoft.icon");
  EXPECT_EQ(shell::content_type_for("x.MJS", "x"), "text/javascript");
  EXPECT_EQ(shell::content_type_for("page", "\n <TITLE>Parleywick</TITLE>"), "text/html");
  EXPECT_EQ(shell::content_type_for("page", "<SCRIPT>go()</SCRIPT>"), "text/html");
}

TEST(Grants, OnlyGrantedCommandsFromTheMainWindowAndLocalOrigin) {
  // A grant ties a command to a window label and, here, to the local origin. The four checks below
  // start from the one allowed call and then change a single part of it at a time.
  shell::Acl acl({{"plugin:dialog|save", {{"main", true}}}});
  EXPECT_TRUE(acl.allows("plugin:dialog|save", "main", true));
  EXPECT_FALSE(acl.allows("plugin:dialog|save", "main", false));
  EXPECT_FALSE(acl.allows("plugin:dialog|save", "other", true));
  EXPECT_FALSE(acl.allows("plugin:shell|execute", "main", true));

  shell::PageListeners listeners;
  // No callback is set on this host: the refusal has to come before anything on it is needed.
  shell::PluginHost host;
  std::string rejected;
  shell::Invocation inv{"plugin:shell|execute", Json::object(), "main", true,
                        shell::Responder([&](bool ok, const std::string& t) {
                          if (!ok) rejected = t;
                        })};
  shell::handle_plugin(inv, acl, listeners, host);
  EXPECT_EQ(rejected, "Command plugin:shell|execute not allowed by ACL");
}

// Each command the shell serves is refused without its own grant, though all the
// others are granted, and nothing of it runs; with its grant the same call is served.
TEST(Grants, EveryServedCommandNeedsItsOwnGrant) {
  struct Case {
    const char* command;
    Json args;
  } cases[] = {
      {"plugin:event|listen", {{"event", "auth:lock"}, {"handler", 8}}},
      {"plugin:event|unlisten", {{"event", "auth:lock"}, {"eventId", 1}}},
      {"plugin:shell|open", {{"path", "https://example.com/help"}}},
      {"plugin:dialog|save", {{"options", {{"defaultPath", "notes.md"}}}}},
      {"plugin:dialog|confirm", {{"message", "Sign out?"}}},
      {"plugin:dialog|message", {{"message", "Saved"}}},
      {"plugin:clipboard|write_text", {{"text", "copied"}}},
  };
  // Records which host functions ran. The fakes call `done` before returning, because the answer
  // is asserted as soon as handle_plugin comes back.
  std::vector<std::string> host_calls;
  shell::PluginHost host;
  host.open_url = [&](const std::string&) { host_calls.push_back("open_url"); };
  host.save_dialog = [&](const Json&, std::function<void(std::optional<std::string>)> done) {
    host_calls.push_back("save_dialog");
    // An empty optional stands for a dialog closed without a path; with the grant in place this
    // still counts as a successful answer.
    done(std::nullopt);
  };
  host.confirm = [&](const std::string&, std::function<void(bool)> done) {
    host_calls.push_back("confirm");
    done(true);
  };
  host.message = [&](const std::string&, std::function<void()> done) {
    host_calls.push_back("message");
    done();
  };
  host.write_clipboard = [&](const std::string&) { host_calls.push_back("write_clipboard"); };
  host.on_page_listen = [&](const std::string&) { host_calls.push_back("on_page_listen"); };

  for (const auto& c : cases) {
    std::map<std::string, std::vector<shell::Grant>> grants;
    for (const auto& other : cases)
      if (std::string(other.command) != c.command) grants[other.command] = {{"main", true}};
    // Must be built before the next line adds the command's own grant: at this point `grants`
    // holds the other six of the seven commands.
    const shell::Acl without(grants);
    grants[c.command] = {{"main", true}};
    const shell::Acl with(grants);
    for (const shell::Acl* acl : {&without, &with}) {
      const bool granted = acl == &with;
      host_calls.clear();
      // A fresh list for both runs, so a listen or unlisten served in one cannot affect the other.
      shell::PageListeners listeners;
      listeners.add("auth:lock", 7);  // what an unlisten would remove
      std::optional<std::pair<bool, std::string>> answer;
      shell::Invocation inv{c.command, c.args, "main", true,
                            shell::Responder([&](bool ok, const std::string& t) { answer.emplace(ok, t); })};
      shell::handle_plugin(inv, *acl, listeners, host);
      // Stops the test if no answer came, since the checks below dereference the optional.
      ASSERT_TRUE(answer) << c.command;
      if (granted) {
        EXPECT_TRUE(answer->first) << c.command << " with its grant: " << answer->second;
      } else {
        EXPECT_EQ(*answer, std::make_pair(false, shell::Acl::refusal(c.command))) << c.command;
        // The message operands are evaluated only when the check fails, so front() is reached only
        // with a non-empty list.
        EXPECT_TRUE(host_calls.empty()) << c.command << " called the host's " << host_calls.front();
        // Still exactly handler 7: a refused listen has not added 8, and a refused unlisten has
        // not removed 7.
        EXPECT_EQ(listeners.handlers_for("auth:lock"), std::vector<std::uint64_t>{7}) << c.command;
      }
    }
  }
}

TEST(Grants, ShellOpenDefaultRule) {
  for (const char* ok : {"https://example.com", "http://127.0.0.1:47800/sign-in", "mailto:someone@x.org", "tel:12345"})
    EXPECT_TRUE(shell::shell_open_allowed(ok)) << ok;
  for (const char* bad :
       {"file:///etc/passwd", "https://", "https:///x", "javascript:alert(1)", "ftp://x.org", "mailto:"})
    EXPECT_FALSE(shell::shell_open_allowed(bad)) << bad;
}

TEST(PageEvents, ListenUnlistenAndDelivery) {
  shell::Acl acl({{"plugin:event|listen", {{"main", true}}}, {"plugin:event|unlisten", {{"main", true}}}});
  shell::PageListeners listeners;
  std::string heard;
  shell::PluginHost host;
  host.on_page_listen = [&](const std::string& e) { heard = e; };
  Json result;
  shell::Invocation listen{"plugin:event|listen",
                           {{"event", "auth:lock"}, {"target", {{"kind", "Any"}}}, {"handler", 7}},
                           "main",
                           true,
                           shell::Responder([&](bool, const std::string& t) { result = Json::parse(t); })};
  shell::handle_plugin(listen, acl, listeners, host);
  EXPECT_EQ(heard, "auth:lock");
  // The list holds the page's own handler number, 7, while the answer to the listen is the event
  // id that unlisten expects.
  EXPECT_EQ(listeners.handlers_for("auth:lock"), std::vector<std::uint64_t>{7});
  // Built only after the listen was handled, because `result` is read into the arguments here.
  shell::Invocation unlisten{"plugin:event|unlisten",
                             {{"event", "auth:lock"}, {"eventId", result}},
                             "main",
                             true,
                             shell::Responder([](bool, const std::string&) {})};
  shell::handle_plugin(unlisten, acl, listeners, host);
  EXPECT_TRUE(listeners.handlers_for("auth:lock").empty());
}

// State is keyed by type: the second int is refused and the value 1 stays, while a type never
// registered gives a null pointer.
TEST(AppCore, StateFirstRegistrationWinsAndEventsRunOnEmitter) {
  shell::App app;
  EXPECT_TRUE(app.manage(std::make_shared<int>(1)));
  EXPECT_FALSE(app.manage(std::make_shared<int>(2)));
  EXPECT_EQ(*app.try_state<int>(), 1);
  EXPECT_EQ(app.try_state<double>(), nullptr);

  std::thread::id seen;
  Json payload;
  auto id = app.listen("auth:signed-out", [&](const Json& p) {
    seen = std::this_thread::get_id();
    payload = p;
  });
  // The join comes before the reads of `seen` and `payload`, so they do not race with the
  // listener. The payload check shows that the listener ran at all, since an unset thread id also
  // differs from this thread's.
  std::thread([&] { app.emit("auth:signed-out", "user"); }).join();
  EXPECT_NE(seen, std::this_thread::get_id());
  EXPECT_EQ(payload, "user");
  app.unlisten(id);
  // Cleared so that a call after unlisten would show up as "user" again.
  payload = nullptr;
  app.emit("auth:signed-out", "user");
  EXPECT_TRUE(payload.is_null());
}

// The application owns its listeners, so one that held it strongly would keep it alive for good.
// The single emit adds the state value 7 to `calls`, proving that the weak listener still reaches
// a living application; after the scope ends, lock() must fail.
TEST(AppCore, ListenersHeldWeaklyLeaveTheApplicationFreeable) {
  shell::WeakApp weak;
  int calls = 0;
  {
    shell::App app;
    app.manage(std::make_shared<int>(7));
    app.listen("e", shell::weakly(app, [&](shell::App& a, const Json&) { calls += *a.try_state<int>(); }));
    app.emit("e", nullptr);
    weak = app.weak();
    ASSERT_TRUE(weak.lock());
  }
  EXPECT_EQ(calls, 7);
  EXPECT_FALSE(weak.lock());
}

TEST(AppCore, DataFoldersAreNamedByTheApplication) {
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  ::setenv("XDG_DATA_HOME", "/data", 1);
  shell::App app;
  // Never the shared base folder itself.
  EXPECT_EQ(app.app_data_dir(), "");
  EXPECT_EQ(app.app_local_data_dir(), "");
  app.set_identifier("org.example.tool");
  // The data folder lies under XDG_CONFIG_HOME and the local data folder under XDG_DATA_HOME; the
  // identifier is appended to both. Until it is set, both are empty.
  EXPECT_EQ(app.app_data_dir(), "/cfg/org.example.tool");
  EXPECT_EQ(app.app_local_data_dir(), "/data/org.example.tool");
}

// Either thread may win, so only the number of calls is checked, not which answer got through.
// Both joins must precede that check.
TEST(AppCore, ResponderAnswersOnceFromAnyThread) {
  int calls = 0;
  shell::Responder r([&](bool, const std::string&) { ++calls; });
  std::thread a([&] { r.resolve(1); }), b([&] { r.reject("x"); });
  a.join();
  b.join();
  EXPECT_EQ(calls, 1);
}

// An answer JSON cannot carry fails its command instead of throwing into
// whatever thread answers (a dialog's answer runs inside the toolkit's loop).
TEST(AppCore, AnAnswerThatIsNotUtf8FailsTheCommand) {
  std::vector<std::pair<bool, std::string>> answers;
  const auto answer = [&](const Json& value) {
    shell::Responder r([&](bool ok, const std::string& text) { answers.emplace_back(ok, text); });
    EXPECT_NO_THROW(r.resolve(value));
  };
  // Byte fc is ü in Latin-1 but not valid UTF-8; file names on Linux are plain bytes and may
  // contain it. The next case hides such a byte inside an object, and the third spells ü correctly
  // as c3 bc.
  answer("/home/u/Entw\xfcrfe/notes.md");
  answer(Json{{"path", "caf\xe9.txt"}});
  answer("/home/u/Entw\xc3\xbcrfe/notes.md");
  // Three answers for three calls: a failed one is reported exactly once. It also guards the
  // indexing below.
  ASSERT_EQ(answers.size(), 3u);
  for (int i : {0, 1}) {
    EXPECT_FALSE(answers[i].first) << i;
    EXPECT_TRUE(answers[i].second.starts_with("The answer cannot be sent: ")) << answers[i].second;
  }
  // The success text is serialised JSON, hence the quotes around the path.
  EXPECT_EQ(answers[2], std::make_pair(true, std::string("\"/home/u/Entw\xc3\xbcrfe/notes.md\"")));
}

// The exception leaves the scope while the guard is held, and unwinding through it marks the mutex
// as poisoned. From then on lock() itself throws a CommandError, so later users never see state
// left half changed.
TEST(AppCore, PoisonedLockFailsLaterUsers) {
  shell::PoisonableMutex m;
  EXPECT_THROW(
      {
        auto g = m.lock();
        throw std::runtime_error("boom");
      },
      std::runtime_error);
  try {
    auto g = m.lock();
    FAIL();
  } catch (const shell::CommandError& e) {
    EXPECT_STREQ(e.what(), "poisoned lock: another task failed inside");
  }
}
