/*
 * Tests the session configuration commands and the store service beneath them, down to the bytes
 * on disk. AppRun pairs an app with a service on a temporary folder; a second AppRun on the same
 * folder stands for a restart, so it can only know what reached the file. The commands find the
 * service through the app and work on a store in memory, while a save goes through a temporary
 * file renamed over the target. Later tests cover unreadable files, failed writes, overlapping
 * threads, the write at exit and a writer killed midway.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "desktop/desktop_commands.hpp"
#include "shell/store.hpp"
#include "test_support.hpp"

namespace {

using shell::Json;

// One run of the program: an application with its store registry.
struct AppRun {
  explicit AppRun(const std::filesystem::path& dir) : service(std::make_shared<shell::StoreService>(dir)) {
    // Without this the commands have no service to find and answer "unknown path".
    app.manage(service);
  }
  shell::App app;
  std::shared_ptr<shell::StoreService> service;
};

TEST(SessionConfigStore, FileTextIsSortedTwoSpaceUtf8WithoutFinalNewline) {
  TempDir dir;
  AppRun run(dir.path());
  pw::save_session_config(run.app, Json::parse(R"({"b":1,"é":"ü","a":{"z":[],"y":{},"x":[1,{"d":2,"c":3}]}})"));
  // Keys come out in byte order, so the accented key, which starts with 0xC3, follows b although
  // it stood before a in the input. Empty containers stay on one line, and accented letters are
  // written as raw UTF-8 rather than as escapes.
  const std::string expected =
      "{\n"
      "  \"config\": {\n"
      "    \"a\": {\n"
      "      \"x\": [\n"
      "        1,\n"
      "        {\n"
      "          \"c\": 3,\n"
      "          \"d\": 2\n"
      "        }\n"
      "      ],\n"
      "      \"y\": {},\n"
      "      \"z\": []\n"
      "    },\n"
      "    \"b\": 1,\n"
      "    \"\xC3\xA9\": \"\xC3\xBC\"\n"
      "  }\n"
      "}";
  EXPECT_EQ(read_text(dir / "session-config.json"), expected);
}

TEST(SessionConfigStore, GateKeysAreDroppedAtTopLevelOnly) {
  TempDir dir;
  {
    // The inner scope ends this run before the next one starts, so the last check depends on the
    // file.
    AppRun run(dir.path());
    pw::save_session_config(run.app, Json::parse(R"({
      "objective": "o", "veskEndpoint": "http://x", "bypassVeskGate": true, "mpgBlocking": false,
      "actors": [{"name": "A", "mpgBlocking": true}], "defaults": {"veskEndpoint": "kept"}})"));
    const Json expected = Json::parse(
        R"({"objective": "o", "actors": [{"name": "A", "mpgBlocking": true}], "defaults": {"veskEndpoint": "kept"}})");
    EXPECT_EQ(pw::load_session_config(run.app), expected);
    EXPECT_EQ(Json::parse(read_text(dir / "session-config.json"))["config"], expected);
  }
  AppRun next(dir.path());
  EXPECT_FALSE(pw::load_session_config(next.app).contains("veskEndpoint"));
}

TEST(SessionConfigStore, NonObjectValuesAreStoredUnchanged) {
  // The array holds veskEndpoint as an element, not as a key, so the filter has to let it through.
  // A stored null reads back the same as nothing stored.
  for (const char* text : {R"([1,"veskEndpoint"])", R"("plain")", "null", "false", "12.5"}) {
    TempDir dir;
    const Json value = Json::parse(text);
    {
      AppRun run(dir.path());
      pw::save_session_config(run.app, value);
      EXPECT_EQ(pw::load_session_config(run.app), value) << text;
    }
    AppRun next(dir.path());
    EXPECT_EQ(pw::load_session_config(next.app), value) << text;
  }
}

// Nested far deeper than anything recursive survives.
std::string deeply_nested_config() { return R"({"config":)" + std::string(60000, '[') + std::string(60000, ']') + "}"; }

TEST(SessionConfigStore, UnreadableFilesOpenEmptyAndTheNextSaveKeepsThemBeside) {
  // [1,2] and "text" are valid JSON but not objects, and count as unreadable just like broken,
  // empty or cut-off text.
  for (const std::string& content :
       {std::string("{not json"), std::string("[1,2]"), std::string("\"text\""), std::string(""),
        std::string(R"({"config": {"actors": [)"), deeply_nested_config()}) {
    TempDir dir;
    write_text(dir / "session-config.json", content);
    AppRun run(dir.path());
    EXPECT_EQ(pw::load_session_config(run.app), nullptr) << content.substr(0, 40);
    pw::save_session_config(run.app, Json{{"k", 1}});
    EXPECT_EQ(Json::parse(read_text(dir / "session-config.json")), Json::parse(R"({"config":{"k":1}})"));
    EXPECT_EQ(read_text(dir / "session-config.json.unreadable"), content) << content.substr(0, 40);
    // Only the file that failed to read is moved aside, once.
    pw::save_session_config(run.app, Json{{"k", 2}});
    EXPECT_EQ(read_text(dir / "session-config.json.unreadable"), content);
  }
}

TEST(SessionConfigStore, AnEarlierUnreadableFileIsNotOverwrittenByALaterOne) {
  TempDir dir;
  write_text(dir / "session-config.json.unreadable", "first");
  write_text(dir / "session-config.json", "second");
  AppRun run(dir.path());
  pw::save_session_config(run.app, Json{{"k", 1}});
  EXPECT_EQ(read_text(dir / "session-config.json.unreadable"), "first");
  EXPECT_EQ(read_text(dir / "session-config.json.unreadable-2"), "second");
}

// A folder where the file belongs cannot be read: both commands answer the
// store's sentence, nothing is registered, and the exit write passes it by.
TEST(SessionConfigStore, AFolderInPlaceOfTheFileIsTheOpenError) {
  TempDir dir;
  std::filesystem::create_directories(dir / "session-config.json");
  AppRun run(dir.path());
  const std::string sentence = "Cannot read " + (dir / "session-config.json").string() + ": Is a directory";
  // The second round fails the same way only if the first left no store registered; otherwise it
  // would be answered from memory.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      pw::load_session_config(run.app);
      FAIL() << "load succeeded";
    } catch (const shell::CommandError& e) {
      EXPECT_EQ(e.what(), sentence);
    }
    try {
      pw::save_session_config(run.app, Json{{"k", 1}});
      FAIL() << "save succeeded";
    } catch (const shell::CommandError& e) {
      EXPECT_EQ(e.what(), sentence);
    }
  }
  run.service->save_all();
  EXPECT_TRUE(std::filesystem::is_directory(dir / "session-config.json"));
}

TEST(SessionConfigStore, OtherMembersOfTheFileSurviveASave) {
  TempDir dir;
  write_text(dir / "session-config.json", R"({"zeta": [true], "config": {"old": 1}})");
  AppRun run(dir.path());
  EXPECT_EQ(pw::load_session_config(run.app), Json::parse(R"({"old":1})"));
  // Only the config member is replaced, and as a whole: old is gone while zeta stays.
  pw::save_session_config(run.app, Json{{"new", 2}});
  EXPECT_EQ(Json::parse(read_text(dir / "session-config.json")), Json::parse(R"({"config":{"new":2},"zeta":[true]})"));
}

TEST(SessionConfigStore, LoadAfterOpenDoesNotRereadTheFile) {
  TempDir dir;
  AppRun run(dir.path());
  pw::save_session_config(run.app, Json{{"mine", true}});
  write_text(dir / "session-config.json", R"({"config": {"theirs": true}})");
  EXPECT_EQ(pw::load_session_config(run.app), Json::parse(R"({"mine":true})"));
}

TEST(SessionConfigStore, FailedWriteReportsTheSystemTextAndKeepsTheValue) {
  TempDir dir;
  write_text(dir / "blocker", "a file where the data folder should be");
  // The data folder lies below a regular file, so creating it fails with ENOTDIR even for root,
  // whom permission bits would not stop.
  AppRun run(dir / "blocker" / "app");
  try {
    pw::save_session_config(run.app, Json{{"k", 1}});
    FAIL() << "save succeeded";
  } catch (const shell::CommandError& e) {
    EXPECT_STREQ(e.what(), "Not a directory");
  }
  EXPECT_EQ(pw::load_session_config(run.app), Json::parse(R"({"k":1})"));
}

// The temporary holds the user's data: a rename that fails must not leave it lying beside the target.
TEST(SessionConfigStore, FailedRenameRemovesTheTemporaryAndLeavesTheTargetAlone) {
  TempDir dir;
  AppRun run(dir.path());
  // Opening while no file exists registers the store; the folder made next is then met only at the
  // rename, not at the open as in AFolderInPlaceOfTheFileIsTheOpenError.
  EXPECT_EQ(pw::load_session_config(run.app), nullptr);
  const auto target = dir / "session-config.json";
  std::filesystem::create_directories(target);
  write_text(target / "kept", "theirs");
  try {
    pw::save_session_config(run.app, Json{{"secret", "mine"}});
    FAIL() << "save succeeded";
  } catch (const shell::CommandError& e) {
    EXPECT_STREQ(e.what(), "Is a directory");
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "session-config.json.tmp"));
  EXPECT_TRUE(std::filesystem::is_directory(target));
  EXPECT_EQ(read_text(target / "kept"), "theirs");
}

TEST(SessionConfigStore, WithoutAStoreServiceThePathIsUnknown) {
  shell::App app;
  EXPECT_THROW(
      {
        try {
          pw::load_session_config(app);
        } catch (const shell::CommandError& e) {
          EXPECT_STREQ(e.what(), "unknown path");
          throw;
        }
      },
      shell::CommandError);
  EXPECT_THROW(pw::save_session_config(app, Json::object()), shell::CommandError);
}

TEST(SessionConfigStore, OverlappingSavesLeaveFileAndMemoryAgreeing) {
  TempDir dir;
  AppRun run(dir.path());
  std::vector<std::thread> savers;
  for (int t = 0; t < 8; ++t)
    savers.emplace_back([&, t] {
      // Eight threads make 160 saves in all. Setting the value and writing it must act as one
      // step: if another save slipped in between, the file could end with one writer's value and
      // memory with another's.
      for (int i = 0; i < 20; ++i) pw::save_session_config(run.app, Json{{"writer", t}, {"i", i}});
    });
  for (auto& s : savers) s.join();
  EXPECT_EQ(Json::parse(read_text(dir / "session-config.json"))["config"], pw::load_session_config(run.app));
}

TEST(StoreService, ExitWriteCoversOpenStoresOnly) {
  TempDir dir;
  AppRun run(dir.path());
  // Opened, no file: the exit leaves an empty object.
  EXPECT_EQ(pw::load_session_config(run.app), nullptr);
  // Closed before exit: not written back.
  write_text(dir / "api-keys.json", R"({"openai": "k"})");
  auto keys = run.service->open("api-keys.json");
  keys->remove("openai");
  run.service->close("api-keys.json");
  // Unreadable and untouched: left for the user to recover.
  write_text(dir / "broken.json", "{oops");
  // The store opens empty here, and writing that back at exit would destroy the broken text.
  run.service->open("broken.json");

  run.service->save_all();
  EXPECT_EQ(read_text(dir / "session-config.json"), "{}");
  EXPECT_EQ(read_text(dir / "api-keys.json"), R"({"openai": "k"})");
  EXPECT_EQ(read_text(dir / "broken.json"), "{oops");
}

TEST(StoreService, OpenSharesOneStorePerName) {
  TempDir dir;
  shell::StoreService service(dir.path());
  auto a = service.open("x.json");
  a->set("k", 1);
  // Sharing one store means a change made through one handle is seen through the other without a
  // save.
  EXPECT_EQ(service.open("x.json"), a);
  EXPECT_NE(service.open("y.json"), a);
  EXPECT_EQ(service.open("x.json")->get("k"), Json(1));
  EXPECT_TRUE(a->remove("k"));
  EXPECT_FALSE(a->remove("k"));
  EXPECT_EQ(a->get("k"), std::nullopt);
}

// A writer killed at any instant leaves the old or the new file, never a torn one.
TEST(StoreService, KilledWriterNeverLeavesATornFile) {
  TempDir dir;
  const auto file = dir / "session-config.json";
  // A whole file is there from the start, so a kill before the helper's first save also leaves
  // something that must parse.
  write_text(file, R"({"config": null})");
  // The delay moves the kill across the helper's start and its saves, each of at least 64 KiB: it
  // is 2000 microseconds for i = 0, 21500 for i = 15 and, after the wrap at 20000, 2800 for i =
  // 16.
  for (int i = 0; i < 25; ++i) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::execl(DESKTOP_HELPER, DESKTOP_HELPER, "store-burst", dir.path().c_str(), nullptr);
      ::_exit(127);
    }
    ::usleep(static_cast<useconds_t>(2000 + (i * 1300) % 20000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The burst never returns by itself, so a normal exit means it never got going, for example
    // 127 after a failed execl, and the round would prove nothing.
    ASSERT_TRUE(WIFSIGNALED(status)) << "helper ended on its own, status " << status;
    // With exceptions off, parse returns a discarded value for bad text, and is_object is false
    // for that.
    const Json parsed = Json::parse(read_text(file), nullptr, false);
    ASSERT_TRUE(parsed.is_object()) << "torn file after kill " << i;
  }
}

}  // namespace
