/*
 * Checks how API keys move between the in-memory key cache and the credential store. Loading
 * copies stored keys into the cache, setting writes the cache first and the credential store
 * second, and lookups read the cache alone. An in-memory backend stands behind the process-wide
 * credential store, so a test can plant entries, inject faults and inspect what was written. A
 * callback that throws under the cache's lock poisons it, and later operations that need the lock
 * then fail with one fixed sentence.
 */
#include <gtest/gtest.h>

#include "platform/credential_store.hpp"
#include "providers/provider_commands.hpp"
#include "sentence_of.hpp"

using namespace pw::providers;
using pw::platform::InMemoryCredentialStore;

namespace {

constexpr const char* kPoisoned = "poisoned lock: another task failed inside";

// Each test gets a new backend and an empty cache. The backend is shared with the process-wide
// setting, so changes made here directly are seen by the code under test.
class KeyStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { pw::platform::set_credential_store(backend); }
  // The setting outlives the fixture, so this test's backend is not left in place for the next
  // one.
  void TearDown() override { pw::platform::set_credential_store(nullptr); }

  ApiKeyStore::Map cache() {
    // The lambda returns the map by value, so the copy is made while the lock is held and nothing
    // refers to the guarded map afterwards.
    return store.with_keys([](const ApiKeyStore::Map& m) { return m; });
  }
  // Goes round the cache: the key is unknown to it until the keys are loaded.
  void stored(const std::string& id, const std::string& secret) { backend->set(kKeyService, id, secret); }
  // The exception reaches the caller and also leaves the lock poisoned for the rest of the test.
  void poison() {
    EXPECT_THROW(store.with_keys([](ApiKeyStore::Map&) -> int { throw std::runtime_error("task failed"); }),
                 std::runtime_error);
  }

  std::shared_ptr<InMemoryCredentialStore> backend = std::make_shared<InMemoryCredentialStore>();
  ApiKeyStore store;
};

}  // namespace

TEST_F(KeyStoreTest, StoreProviderKeyLimitsAndSentences) {
  // The limit applies to the UTF-16 form: 1280 ASCII letters take 2560 bytes and just fit, while
  // 1281 take 2562 and are refused.
  const std::string at_limit(1280, 'k');
  store_provider_key("claude", at_limit);
  EXPECT_EQ(backend->snapshot().at("claude.com.parleywick.app"), at_limit);

  const std::string too_long(1281, 'k');
  const std::string refused = sentence_of([&] { store_provider_key("openai", too_long); });
  EXPECT_EQ(refused,
            "Failed to store openai key in Credential Manager: Attribute 'password encoded as UTF-16' is "
            "longer than platform limit of 2560 chars");

  // The user name may have 513 characters. One more fails while the entry is being created, before
  // any write, which is why the sentence begins differently from the one above.
  const std::string long_id(514, 'p');
  EXPECT_EQ(sentence_of([&] { store_provider_key(long_id, "k"); }),
            "Failed to create credential entry for " + long_id +
                ": Attribute 'user' is longer than platform limit of 513 chars");
  store_provider_key(std::string(513, 'p'), "k");

  backend->set_faults({.reads = false, .writes = true, .removes = false});
  EXPECT_EQ(sentence_of([&] { store_provider_key("gemini", "sk-secret"); }),
            "Failed to store gemini key in Credential Manager: Platform secure storage failure: write refused");
  // Only the two accepted keys are there, the 1280-letter one and the one under the 513-letter id;
  // the three refused calls left nothing behind.
  EXPECT_EQ(backend->snapshot().size(), 2u);
}

// A non-empty override wins, even a single blank. An absent or empty one falls back to the cache,
// where ids are matched by exact case, so "Claude" does not find the key of "claude".
TEST_F(KeyStoreTest, ResolveApiKey) {
  store.with_keys([](ApiKeyStore::Map& m) { m["claude"] = "cached"; });
  struct Case {
    const char* provider;
    std::optional<std::string> override_key;
    std::string result;
  };
  const Case cases[] = {
      {"claude", std::nullopt, "cached"},
      {"claude", "", "cached"},
      {"claude", "own", "own"},
      {"gemini", " ", " "},
      {"gemini", "", "error: No API key configured for gemini"},
      {"Claude", std::nullopt, "error: No API key configured for Claude"},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      got = resolve_api_key(store, c.provider, c.override_key);
    } catch (const shell::CommandError& e) {
      // Errors are folded into the result string so that one table holds both outcomes.
      got = std::string("error: ") + e.what();
    }
    EXPECT_EQ(got, c.result) << c.provider;
  }
}

// Loading merges into the cache: a readable entry overwrites, and nothing is erased. So "claude"
// changes from c-old to c-new, "perplexity" is added, and "openai" and "other" stay although the
// backend has no entry for them.
TEST_F(KeyStoreTest, FillAddsReadableKeysAndKeepsTheRest) {
  stored("claude", "c-new");
  stored("gemini", "");           // empty: skipped
  stored("mistral", "\xFF\xFE");  // undecodable: skipped
  stored("perplexity", "p");
  // Only the built-in provider ids are looked up, so this entry stays out of the cache.
  stored("custom", "never read");
  store.with_keys([](ApiKeyStore::Map& m) {
    m["claude"] = "c-old";
    m["openai"] = "o-kept";  // its entry is gone, the cached key stays
    m["other"] = "x";
  });
  load_keys_from_credential_manager(store);
  EXPECT_EQ(cache(),
            (ApiKeyStore::Map{{"claude", "c-new"}, {"openai", "o-kept"}, {"other", "x"}, {"perplexity", "p"}}));

  // Failing reads are passed over without an exception. The cache is cleared first, since keys
  // kept from the earlier load would hide whether anything was read.
  backend->set_faults({.reads = true, .writes = false, .removes = false});
  clear_cached_keys(store);
  load_keys_from_credential_manager(store);
  EXPECT_TRUE(cache().empty());
}

TEST_F(KeyStoreTest, ListenersFillAndEmptyTheRegisteredStore) {
  shell::App app;
  // The listeners receive only the application, so they can reach the keys solely through this
  // registered object, not through the fixture's own store.
  auto registered = std::make_shared<ApiKeyStore>();
  app.manage(registered);
  // Held weakly, as the application registers them.
  app.listen("auth:signed-in",
             shell::weakly(app, [](shell::App& a, const shell::Json&) { on_signed_in_load_keys(a); }));
  app.listen("auth:signed-out",
             shell::weakly(app, [](shell::App& a, const shell::Json&) { on_signed_out_clear_keys(a); }));
  stored("openai", "o");

  app.emit("auth:signed-in", {{"user", nullptr}});
  EXPECT_EQ(get_api_key(*registered, "openai"), "o");
  app.emit("auth:signed-out", "window-closed");
  EXPECT_EQ(get_api_key(*registered, "openai"), std::nullopt);

  EXPECT_THROW(registered->with_keys([](ApiKeyStore::Map&) -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
  // Both emits return normally on a poisoned store: a listener reports its failure on stderr
  // instead of throwing into the sign-in or sign-out that raised the event.
  testing::internal::CaptureStderr();
  app.emit("auth:signed-in", nullptr);
  app.emit("auth:signed-out", nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("[api-keys] load-on-signin failed: ") + kPoisoned +
                                                        "\n" + "[api-keys] clear-on-signout failed: " + kPoisoned +
                                                        "\n");
}

TEST_F(KeyStoreTest, PoisonedStoreFailsEveryOperation) {
  stored("openai", "o");
  poison();
  // The operations run one after another on the same store, so the loop also shows that a failed
  // attempt does not lift the poisoning.
  const std::function<void()> ops[] = {
      [&] { load_keys_from_credential_manager(store); },
      [&] { clear_cached_keys(store); },
      [&] { resolve_api_key(store, "openai", std::nullopt); },
      [&] { get_api_key(store, "openai"); },
      [&] { get_api_key_status(store); },
      [&] {
        set_api_keys(store, {{"claude", "k"}});
      },
  };
  for (const auto& op : ops) EXPECT_EQ(sentence_of(op), kPoisoned);
  // An override needs no lock.
  EXPECT_EQ(resolve_api_key(store, "openai", "own"), "own");
  // Setting keys takes the lock before it touches the credential store, so the failed call wrote
  // no credential.
  EXPECT_EQ(backend->snapshot().count("claude.com.parleywick.app"), 0u);
}

TEST_F(KeyStoreTest, KeyCommandsReadTheCacheOnly) {
  stored("claude", "in the store only");
  EXPECT_EQ(get_api_key(store, "claude"), std::nullopt);
  store.with_keys([](ApiKeyStore::Map& m) {
    m["openai"] = "o";
    m["custom"] = "c";
  });
  EXPECT_EQ(get_api_key(store, "openai"), "o");
  EXPECT_EQ(get_api_key(store, "OpenAI"), std::nullopt);
  // The status lists the seven built-in providers whether or not they have a key; "custom" has one
  // and is still not listed.
  EXPECT_EQ(get_api_key_status(store),
            shell::Json::parse(R"({"claude":false,"openai":true,"gemini":false,"mistral":false,"groq":false,
                                   "xai":false,"perplexity":false})"));
}

// Each provider's status comes from its own entry: with one key stored, only that one answers true.
TEST_F(KeyStoreTest, KeyStatusOfEachProviderIsItsOwn) {
  const std::vector<std::string> ids = {"claude", "openai", "gemini", "mistral", "groq", "xai", "perplexity"};
  for (const auto& id : ids) {
    // A new backend and a new cache for each round, or keys from earlier rounds would turn further
    // providers true.
    pw::platform::set_credential_store(std::make_shared<InMemoryCredentialStore>());
    ApiKeyStore fresh;
    set_api_keys(fresh, {{id, "k"}});
    shell::Json expected = shell::Json::object();
    for (const auto& other : ids) expected[other] = other == id;
    EXPECT_EQ(get_api_key_status(fresh), expected) << id;
  }
}

TEST_F(KeyStoreTest, SetApiKeysWritesCacheThenCredentials) {
  // An empty change is valid and does nothing.
  set_api_keys(store, {});
  EXPECT_TRUE(cache().empty());

  set_api_keys(store, {{"claude", "c"}, {"custom", "x"}});
  EXPECT_EQ(cache(), (ApiKeyStore::Map{{"claude", "c"}, {"custom", "x"}}));
  EXPECT_EQ(backend->snapshot(), (std::map<std::string, std::string>{{"claude.com.parleywick.app", "c"},
                                                                     {"custom.com.parleywick.app", "x"}}));
  EXPECT_EQ(get_api_key_status(store)["claude"], true);
  // A key under an unlisted id is stored like the others but does not appear in the status.
  EXPECT_FALSE(get_api_key_status(store).contains("custom"));

  // An empty key removes it from both; removing it again is no error.
  set_api_keys(store, {{"claude", ""}});
  // By now neither the cache nor the backend holds the key, so this covers removal of something
  // already gone.
  set_api_keys(store, {{"claude", ""}});
  EXPECT_EQ(cache(), (ApiKeyStore::Map{{"custom", "x"}}));
  EXPECT_EQ(backend->snapshot().count("claude.com.parleywick.app"), 0u);
  EXPECT_EQ(get_api_key(store, "claude"), std::nullopt);
}

// There is no rollback. The cache takes the whole change before the first credential is written,
// and the cache has no length limit, so it holds the 1281-letter key that the backend refuses.
TEST_F(KeyStoreTest, SetApiKeysStopsAtTheFirstCredentialFailure) {
  const std::string too_long(1281, 'z');
  EXPECT_EQ(sentence_of([&] {
              set_api_keys(store, {{"a", too_long}, {"b", "kb"}});
            }),
            "Failed to store a key in Credential Manager: Attribute 'password encoded as UTF-16' is longer than "
            "platform limit of 2560 chars");
  // The cache keeps the whole change; "b" was never written.
  EXPECT_EQ(cache(), (ApiKeyStore::Map{{"a", too_long}, {"b", "kb"}}));
  EXPECT_TRUE(backend->snapshot().empty());

  stored("claude", "old");
  backend->set_faults({.reads = false, .writes = false, .removes = true});
  const std::string failed = sentence_of([&] { set_api_keys(store, {{"claude", ""}}); });
  EXPECT_EQ(failed,
            "Failed to delete claude key from Credential Manager: Platform secure storage failure: delete refused");
  // The sentence can reach the user, so it must not carry the stored secret.
  EXPECT_EQ(failed.find("old"), std::string::npos);
}
