// Runs against a real Secret Service (see with-keyring.sh).
#include <gtest/gtest.h>

#include "platform/credential_store.hpp"

using namespace pw::platform;

constexpr const char* kSchema = "test.Credential";

TEST(SecretServiceStore, StoresReplacesReadsAndRemoves) {
  auto store = make_secret_service_store(kSchema);
  // Needs a keyring that does not hold this entry yet. Absence is an ordinary answer: nullopt from
  // get and false from remove, with no exception.
  EXPECT_EQ(store->get("com.parleywick.app", "openai"), std::nullopt);
  EXPECT_FALSE(store->remove("com.parleywick.app", "openai"));

  store->set("com.parleywick.app", "openai", "sk-first");
  // Same service and user, so this replaces the first secret. The bytes C3 A9 are one UTF-8
  // character and must come back unchanged, as must the space.
  store->set("com.parleywick.app", "openai", "sk-\xC3\xA9 second");
  store->set("com.parleywick.app", "claude", "other");
  EXPECT_EQ(store->get("com.parleywick.app", "openai"), "sk-\xC3\xA9 second");
  EXPECT_EQ(store->get("com.parleywick.app", "claude"), "other");

  EXPECT_TRUE(store->remove("com.parleywick.app", "openai"));
  EXPECT_EQ(store->get("com.parleywick.app", "openai"), std::nullopt);
  // Removal matches the user as well as the service, so the neighbour under the same service
  // survives.
  EXPECT_EQ(store->get("com.parleywick.app", "claude"), "other");
}

// Items belong to the schema that the application names: another name finds
// none of them, so the name must never change under stored keys.
TEST(SecretServiceStore, ItemsBelongToTheNamedSchema) {
  auto store = make_secret_service_store(kSchema);
  auto other = make_secret_service_store("other.Credential");
  store->set("svc", "user", "mine");
  EXPECT_EQ(other->get("svc", "user"), std::nullopt);
  EXPECT_FALSE(other->remove("svc", "user"));
  // A store made afresh finds the item, so it is kept by the service and not by the object that
  // wrote it.
  EXPECT_EQ(make_secret_service_store(kSchema)->get("svc", "user"), "mine");
  EXPECT_TRUE(store->remove("svc", "user"));
}

TEST(SecretServiceStore, ServesEntriesOnceChosen) {
  // The choice is process-wide and has to come before the entry is used, since the entry is handed
  // no store of its own.
  set_credential_store(make_secret_service_store(kSchema));
  CredentialEntry entry("com.marrowfold.parleywick.auth-gate", "auth-gate-token");
  entry.set_password("token-1");
  EXPECT_EQ(entry.get_password(), "token-1");
  entry.delete_credential();
  try {
    entry.delete_credential();
    FAIL() << "second delete found an entry";
  } catch (const CredentialError& e) {
    EXPECT_EQ(e.kind(), CredentialError::Kind::NoMatchingEntry);
  }
}
