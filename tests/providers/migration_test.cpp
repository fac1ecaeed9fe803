/*
 * Runs migrate_legacy_key_file on a temporary folder and an in-memory credential store, then
 * checks which keys reached the store and what is left of api-keys.json. The fixture installs the
 * store globally and registers a StoreService for the folder with the App. A test writes the file,
 * migrates, and then saves the open stores as a run does on exit.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/credential_store.hpp"
#include "providers/provider_commands.hpp"
#include "shell/store.hpp"

using namespace pw::providers;
using pw::platform::InMemoryCredentialStore;
namespace fs = std::filesystem;

namespace {

class Migration : public ::testing::Test {
 protected:
  void SetUp() override {
    pw::platform::set_credential_store(backend);
    // The process id and test name keep tests that run side by side out of each other's folder.
    dir = fs::temp_directory_path() / ("pw-migration-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    stores = std::make_shared<shell::StoreService>(dir);
    app.manage(stores);
  }
  void TearDown() override {
    pw::platform::set_credential_store(nullptr);
    fs::remove_all(dir);
  }

  fs::path file() const { return dir / "api-keys.json"; }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // migration reads it. Writing again replaces the old text.
  void write_file(const std::string& text) { std::ofstream(file(), std::ios::binary) << text; }
  std::optional<std::string> read_file() const {
    std::ifstream in(file(), std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The run ends: every store still open is written again.
  void migrate_and_exit() {
    migrate_legacy_key_file(app);
    // This write could bring back a file the migration removed, or reformat one it left alone, so
    // the checks come after it.
    stores->save_all();
  }
  std::map<std::string, std::string> entries() const { return backend->snapshot(); }

  std::shared_ptr<InMemoryCredentialStore> backend = std::make_shared<InMemoryCredentialStore>();
  fs::path dir;
  std::shared_ptr<shell::StoreService> stores;
  shell::App app;
};

}  // namespace

TEST_F(Migration, NoFileWritesNothing) {
  migrate_and_exit();
  EXPECT_TRUE(entries().empty());
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(Migration, CompleteMigrationRemovesTheFile) {
  backend->set(kKeyService, "openai", "older");
  // The stored "older" gives way to the file's "sk-o". The empty gemini, the numeric groq and the
  // unrelated theme are not copied, and they do not keep the file alive either.
  write_file(R"({"openai":"sk-o","claude":"sk-c","gemini":"","groq":5,"theme":"dark"})");
  migrate_and_exit();
  EXPECT_EQ(entries(), (std::map<std::string, std::string>{{"claude.com.parleywick.app", "sk-c"},
                                                           {"openai.com.parleywick.app", "sk-o"}}));
  EXPECT_FALSE(fs::exists(file()));

  // The next sign-in caches both.
  ApiKeyStore cache;
  load_keys_from_credential_manager(cache);
  EXPECT_EQ(get_api_key(cache, "claude"), "sk-c");
  EXPECT_EQ(get_api_key(cache, "openai"), "sk-o");
}

TEST_F(Migration, NothingCopiedLeavesTheFileUntouched) {
  // No usable key, broken JSON, and an array instead of an object. The comparison is byte for
  // byte, so even rewriting the same JSON with other spacing would fail.
  const std::string cases[] = {
      R"({"openai": 1, "claude": {"k": "v"}, "gemini": null, "xai": ""})",
      "{not json",
      "[\"openai\"]",
  };
  for (const auto& text : cases) {
    write_file(text);
    migrate_and_exit();
    EXPECT_EQ(read_file(), text);
  }
  EXPECT_TRUE(entries().empty());
}

TEST_F(Migration, RefusedWritesLeaveTheFileForTheNextStart) {
  const std::string text = R"({"openai":"sk-o"})";
  write_file(text);
  backend->set_faults({.reads = false, .writes = true, .removes = false});
  migrate_and_exit();
  EXPECT_EQ(read_file(), text);

  // Next start, with a working store.
  backend->set_faults({});
  // A fresh App and StoreService on the same folder play the second process, so the key has to
  // come from disk.
  shell::App next;
  next.manage(std::make_shared<shell::StoreService>(dir));
  migrate_legacy_key_file(next);
  EXPECT_EQ(entries().at("openai.com.parleywick.app"), "sk-o");
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(Migration, KeyThatFailedToCopyStaysInTheFile) {
  const std::string too_long(1281, 'c');
  write_file(R"({"claude":")" + too_long + R"(","openai":"sk-o","theme":"dark"})");
  migrate_and_exit();
  EXPECT_EQ(entries(), (std::map<std::string, std::string>{{"openai.com.parleywick.app", "sk-o"}}));
  // Just the copied openai entry is taken out; theme stays because the file has to stay for
  // claude.
  auto left = shell::Json::parse(read_file().value());
  EXPECT_EQ(left, (shell::Json{{"claude", too_long}, {"theme", "dark"}}));
}

TEST_F(Migration, WithoutStoreServiceNothingHappens) {
  shell::App bare;
  write_file(R"({"openai":"sk-o"})");
  migrate_legacy_key_file(bare);
  EXPECT_TRUE(entries().empty());
}

// A file that cannot be read ends the migration silently, and the exit write
// that follows passes it by instead of crashing.
TEST_F(Migration, AFolderInPlaceOfTheFileEndsItAndTheExitWritePassesItBy) {
  fs::create_directories(file());
  migrate_and_exit();
  EXPECT_TRUE(fs::is_directory(file()));
  EXPECT_TRUE(entries().empty());
}
