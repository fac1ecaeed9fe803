/*
 * Exercises CredentialEntry on top of an in-memory store that the fixture installs as the
 * process-wide credential store. An entry joins user and service into one target, checks lengths
 * before anything is stored, and turns backend trouble into CredentialError with a kind and a
 * fixed sentence. The tests compare both kind and text, and look into the backend directly to see
 * what was really kept. The last test covers utf16_length, which counts the units that the secret
 * limit is expressed in.
 */
#include <gtest/gtest.h>

#include "platform/credential_store.hpp"

using namespace pw::platform;

namespace {

class CredentialEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend = std::make_shared<InMemoryCredentialStore>();
    set_credential_store(backend);
  }
  // The chosen store is global state, so it is cleared after each test; otherwise the next test
  // could see this one's entries.
  void TearDown() override { set_credential_store(nullptr); }

  std::shared_ptr<InMemoryCredentialStore> backend;
};

// Runs fn and hands back a copy of the CredentialError it throws, so that a test can check kind
// and text of the same error. Other exception types pass through.
template <class Fn>
CredentialError error_of(Fn fn) {
  try {
    fn();
  } catch (const CredentialError& e) {
    return e;
  }
  ADD_FAILURE() << "no CredentialError";
  // ADD_FAILURE records the failure but does not leave the function, and there is no error to
  // return, so this throw ends the test.
  throw std::logic_error("unreachable");
}

std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

const std::string kEmoji = "\xF0\x9F\x98\x80";  // outside the BMP: two UTF-16 units

}  // namespace

TEST_F(CredentialEntryTest, TargetIsUserDotServiceAndWriteReplaces) {
  CredentialEntry entry("com.parleywick.app", "openai");
  EXPECT_EQ(entry.target(), "openai.com.parleywick.app");
  entry.set_password("first");
  entry.set_password("second");
  // Comparing the whole map shows that the second write replaced the first instead of adding an
  // entry.
  EXPECT_EQ(backend->snapshot(), (std::map<std::string, std::string>{{"openai.com.parleywick.app", "second"}}));
  EXPECT_EQ(entry.get_password(), "second");
}

TEST_F(CredentialEntryTest, SecretLengthCountsUtf16Units) {
  // The limit of 2560 in this sentence matches 1280 UTF-16 units of two bytes each.
  const std::string too_long = "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";
  struct Case {
    const char* name;
    std::string secret;
    bool stored;
  };
  // The count is in UTF-16 units, not UTF-8 bytes: 1280 two-byte characters are 2560 bytes of
  // UTF-8 but 1280 units, and fit. An astral character takes two units, so 1278 + 2 = 1280 is
  // stored and 1279 + 2 = 1281 is refused.
  const Case cases[] = {
      {"1280 ASCII", std::string(1280, 'k'), true},
      {"1281 ASCII", std::string(1281, 'k'), false},
      {"1280 two-byte characters", repeat("\xC3\xA9", 1280), true},
      {"1278 + one astral", std::string(1278, 'k') + kEmoji, true},
      {"1279 + one astral", std::string(1279, 'k') + kEmoji, false},
      {"empty", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CredentialEntry entry("svc", "user");
    if (c.stored) {
      entry.set_password(c.secret);
      EXPECT_EQ(entry.get_password(), c.secret);
    } else {
      // A value is placed in the backend first, so that the read after the refused write proves
      // the old secret survived.
      backend->set("svc", "user", "kept");
      auto e = error_of([&] { entry.set_password(c.secret); });
      EXPECT_EQ(e.kind(), CredentialError::Kind::AttributeTooLong);
      EXPECT_STREQ(e.what(), too_long.c_str());
      EXPECT_EQ(entry.get_password(), "kept");
    }
  }
}

TEST_F(CredentialEntryTest, AttributeLimitsAreCheckedWhenOpening) {
  // 513 is the last accepted user length. The check runs in the constructor, so an entry that is
  // too long never gets as far as a write.
  EXPECT_NO_THROW(CredentialEntry("svc", std::string(513, 'u')));
  auto user = error_of([] { CredentialEntry("svc", std::string(514, 'u')); });
  EXPECT_EQ(user.kind(), CredentialError::Kind::AttributeTooLong);
  EXPECT_STREQ(user.what(), "Attribute 'user' is longer than platform limit of 513 chars");

  // The user test comes first even when the target is too long as well.
  auto both = error_of([] { CredentialEntry(std::string(40000, 's'), std::string(514, 'u')); });
  EXPECT_STREQ(both.what(), "Attribute 'user' is longer than platform limit of 513 chars");

  // The service alone is exactly at the limit of 32767, but the target is "u" + "." + service,
  // 32769 characters, so this shows that the joined name is measured.
  auto target = error_of([] { CredentialEntry(std::string(32767, 's'), "u"); });
  EXPECT_STREQ(target.what(), "Attribute 'target' is longer than platform limit of 32767 chars");
  EXPECT_TRUE(backend->snapshot().empty());
}

TEST_F(CredentialEntryTest, MissingEntryIsDistinctFromFailure) {
  CredentialEntry entry("svc", "user");
  auto missing = error_of([&] { entry.get_password(); });
  EXPECT_EQ(missing.kind(), CredentialError::Kind::NoMatchingEntry);
  EXPECT_STREQ(missing.what(), "No matching entry found in secure storage");
  EXPECT_EQ(error_of([&] { entry.delete_credential(); }).kind(), CredentialError::Kind::NoMatchingEntry);

  entry.set_password("x");
  entry.delete_credential();
  EXPECT_TRUE(backend->snapshot().empty());

  // From here every backend operation fails, which must be reported as a storage failure and not
  // as a missing entry.
  backend->set_faults({.reads = true, .writes = true, .removes = true});
  for (auto e : {error_of([&] { entry.get_password(); }), error_of([&] { entry.set_password("x"); }),
                 error_of([&] { entry.delete_credential(); })}) {
    EXPECT_EQ(e.kind(), CredentialError::Kind::SecureStorageFailure);
    // rfind with position 0 tests for a prefix, leaving the backend's own detail after it open.
    EXPECT_EQ(std::string(e.what()).rfind("Platform secure storage failure: ", 0), 0u) << e.what();
  }
}

// The library picks no backend of its own: a store only the application names.
TEST_F(CredentialEntryTest, NothingIsStoredUntilTheApplicationChoosesAStore) {
  set_credential_store(nullptr);
  // Opening an entry works without a store; the error appears when an operation needs one.
  CredentialEntry entry("svc", "user");
  for (auto e : {error_of([&] { entry.get_password(); }), error_of([&] { entry.set_password("x"); }),
                 error_of([&] { entry.delete_credential(); })}) {
    EXPECT_EQ(e.kind(), CredentialError::Kind::SecureStorageInaccessible);
    EXPECT_STREQ(e.what(), "Couldn't access platform secure storage: no credential store was chosen");
  }
}

TEST_F(CredentialEntryTest, BackendErrorKindsMapToTheirTexts) {
  auto failure = CredentialError::from_backend({CredentialBackendError::Kind::Failure, "boom"});
  EXPECT_EQ(failure.kind(), CredentialError::Kind::SecureStorageFailure);
  EXPECT_STREQ(failure.what(), "Platform secure storage failure: boom");
  auto locked = CredentialError::from_backend({CredentialBackendError::Kind::Inaccessible, "no bus"});
  EXPECT_EQ(locked.kind(), CredentialError::Kind::SecureStorageInaccessible);
  EXPECT_STREQ(locked.what(), "Couldn't access platform secure storage: no bus");
}

TEST_F(CredentialEntryTest, UndecodableSecretCannotBeRead) {
  // The bytes go straight into the backend, past set_password. They are a byte that UTF-8 never
  // uses, a lead byte without its continuation, and an encoded surrogate.
  for (const std::string raw : {"\xFF", "ab\xC3", "\xED\xA0\x80" /* a surrogate */}) {
    backend->set("svc", "user", raw);
    auto e = error_of([] { CredentialEntry("svc", "user").get_password(); });
    EXPECT_EQ(e.kind(), CredentialError::Kind::UndecodableSecret);
    EXPECT_STREQ(e.what(), "Data is not UTF-8 encoded");
  }
}

TEST(Utf16Length, CountsUnitsAndRejectsBadUtf8) {
  struct Case {
    std::string text;
    std::optional<std::size_t> units;
  };
  // Empty text gives 0 while malformed text gives nullopt, so callers can tell the two apart. The
  // e-acute and euro sign are five bytes but two units.
  const Case cases[] = {
      {"", 0u},
      {"abc", 3u},
      {"\xC3\xA9\xE2\x82\xAC", 2u},        // e-acute, euro sign
      {"a" + kEmoji, 3u},                  // astral counts twice
      {"\xC0\x80", std::nullopt},          // overlong NUL
      {"\xED\xBF\xBF", std::nullopt},      // low surrogate
      {"\xF4\x90\x80\x80", std::nullopt},  // above U+10FFFF
      {"\xE2\x82", std::nullopt},          // truncated
      {"\x80", std::nullopt},              // lone continuation byte
  };
  for (const auto& c : cases) EXPECT_EQ(utf16_length(c.text), c.units) << testing::PrintToString(c.text);
}
