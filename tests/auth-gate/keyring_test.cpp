// The session-token entry against a real Secret Service (run through with-keyring.sh).
#include <gtest/gtest.h>

#include "kx_auth_gate/gate.hpp"
#include "platform/credential_store.hpp"

namespace {

using pw::platform::CredentialEntry;
using pw::platform::CredentialError;

class TokenEntry : public ::testing::Test {
 protected:
  // Each test installs a new store client with this label, so the code below talks to the running
  // service and not to an in-memory double.
  void SetUp() override { pw::platform::set_credential_store(pw::platform::make_secret_service_store("test.Credential")); }

  // Reads the entry without going through `state`, so the tests see what was really written. An
  // absent entry becomes nullopt; another kind of error is rethrown and fails the test.
  std::optional<std::string> stored() {
    try {
      return CredentialEntry("com.marrowfold.parleywick.auth-gate", "auth-gate-token").get_password();
    } catch (const CredentialError& e) {
      if (e.kind() == CredentialError::Kind::NoMatchingEntry) return std::nullopt;
      throw;
    }
  }

  // Built with the fixture, hence before SetUp installs the store.
  kx_auth_gate::AuthGateState state{
      kx_auth_gate::AuthGateConfig{"parleywick", "http://127.0.0.1:1/v", "http://127.0.0.1:1/t"}};
};

TEST_F(TokenEntry, StoreReplacesAndClearRemoves) {
  EXPECT_NO_THROW(state.clear_auth_token());  // nothing stored yet
  EXPECT_NO_THROW(state.clear_auth_token());
  state.store_auth_token("first");
  state.store_auth_token("second");
  EXPECT_EQ(stored(), "second");
  state.sign_out_gate();
  EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(TokenEntry, RefusedTokenFailsTheStore) {
  try {
    // One byte over the limit: the refusal must reach the caller as a CommandError, not as the
    // store's own CredentialError.
    state.store_auth_token(std::string(CredentialEntry::kSecretBytesLimit + 1, 'x'));
    FAIL() << "an overlong secret should be refused";
  } catch (const shell::CommandError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Failed to store auth token: ", 0), 0u) << e.what();
  }
  EXPECT_EQ(stored(), std::nullopt);
}

}  // namespace
