// The in-memory cache of app-level provider keys and its link to the per-user
// credential store: filled at every sign-in, emptied at every sign-out.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "identity.hpp"
#include "platform/credential_store.hpp"
#include "shell/app.hpp"

namespace pw::providers {

// Walked in this order wherever all are listed.
inline constexpr std::array<std::string_view, 7> PROVIDER_IDS = {"claude", "openai", "gemini",    "mistral",
                                                                 "groq",   "xai",    "perplexity"};

// The service name of every provider key entry; the user name is the provider id.
inline constexpr const char* kKeyService = kAppIdentifier;

// Provider id (case-sensitive) to a key that is never empty.
class ApiKeyStore {
 public:
  using Map = std::unordered_map<std::string, std::string>;

  // Runs fn(map) under the lock. Throws CommandError(PoisonableMutex::kPoisoned)
  // when poisoned; an exception out of fn poisons the lock.
  template <class Fn>
  decltype(auto) with_keys(Fn&& fn) {
    auto guard = mutex_.lock();
    return fn(keys_);
  }

  shell::PoisonableMutex& mutex() { return mutex_; }

 private:
  shell::PoisonableMutex mutex_;
  Map keys_;
};

// Writes one key to its credential entry; leaves the cache alone. Throws
// CommandError with "Failed to create credential entry for {}: {}" or
// "Failed to store {} key in Credential Manager: {}".
// The provider's keychain entry; a refused name is the creation sentence.
platform::CredentialEntry provider_entry(const std::string& provider);
void store_provider_key(const std::string& provider, const std::string& key);

// Adds every non-empty stored key of PROVIDER_IDS to the cache; unreadable
// entries are skipped. Throws CommandError only for a poisoned lock.
void load_keys_from_credential_manager(ApiKeyStore& store);
void clear_cached_keys(ApiKeyStore& store);

// A non-empty override wins, else the cached key; else CommandError
// "No API key configured for {}".
std::string resolve_api_key(ApiKeyStore& store, const std::string& provider,
                            const std::optional<std::string>& override_key);

// Listeners of auth:signed-in and auth:signed-out; each writes its one line to
// standard error on failure and never throws for a poisoned lock.
void on_signed_in_load_keys(shell::App& app);
void on_signed_out_clear_keys(shell::App& app);

}  // namespace pw::providers
