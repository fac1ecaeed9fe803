/*
 * Moves provider keys from the per-user credential store into the in-memory cache and picks the
 * key for a call. Sign-in fills the cache, sign-out empties it and resolve_api_key reads it, each
 * through with_keys and so under the store's lock.
 */
#include "providers/api_key_store.hpp"

#include <cstdio>
#include <stdexcept>

#include "platform/credential_store.hpp"

namespace pw::providers {

using platform::CredentialEntry;
using platform::CredentialError;
using shell::CommandError;

CredentialEntry provider_entry(const std::string& provider) {
  try {
    return CredentialEntry(kKeyService, provider);
  } catch (const CredentialError& e) {
    throw CommandError("Failed to create credential entry for " + provider + ": " + e.what());
  }
}

void store_provider_key(const std::string& provider, const std::string& key) {
  CredentialEntry entry = provider_entry(provider);
  try {
    entry.set_password(key);
  } catch (const CredentialError& e) {
    throw CommandError("Failed to store " + provider + " key in Credential Manager: " + e.what());
  }
}

void load_keys_from_credential_manager(ApiKeyStore& store) {
  // The lock is held for the whole walk, so no other thread sees a half-filled map.
  // CredentialError is caught inside the lambda because an exception leaving it would poison the
  // lock.
  store.with_keys([](ApiKeyStore::Map& keys) {
    for (auto id : PROVIDER_IDS) {
      try {
        auto key = CredentialEntry(kKeyService, std::string(id)).get_password();
        // Skipping empty text keeps the rule that a cached key is never empty. A stored key
        // replaces the one already cached.
        if (!key.empty()) keys[std::string(id)] = std::move(key);
      } catch (const CredentialError&) {
        // A missing or unreadable entry leaves that provider without a key.
      }
    }
  });
}

void clear_cached_keys(ApiKeyStore& store) {
  store.with_keys([](ApiKeyStore::Map& keys) { keys.clear(); });
}

std::string resolve_api_key(ApiKeyStore& store, const std::string& provider,
                            const std::optional<std::string>& override_key) {
  // An override of "" counts as none and falls through to the cache.
  if (override_key && !override_key->empty()) return *override_key;
  // Returns a copy, since a reference into the map would be unguarded once the lock is released. A
  // missing key is reported after the lambda, as throwing inside would poison the lock.
  auto key = store.with_keys([&](const ApiKeyStore::Map& keys) -> std::optional<std::string> {
    auto it = keys.find(provider);
    if (it == keys.end() || it->second.empty()) return std::nullopt;
    return it->second;
  });
  if (!key) throw CommandError("No API key configured for " + provider);
  return std::move(*key);
}

namespace {

// The logic_error is not a CommandError, so it passes the listeners' handlers instead of ending as
// a log line.
std::shared_ptr<ApiKeyStore> registered_store(shell::App& app) {
  auto store = app.try_state<ApiKeyStore>();
  // Start-up registers it before any listener exists.
  if (!store) throw std::logic_error("ApiKeyStore is not registered");
  return store;
}

// One write, so lines of concurrent tasks do not interleave.
void report(const std::string& prefix, const CommandError& e) {
  const std::string line = prefix + e.what() + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

void on_signed_in_load_keys(shell::App& app) {
  try {
    load_keys_from_credential_manager(*registered_store(app));
  } catch (const CommandError& e) {
    report("[api-keys] load-on-signin failed: ", e);
  }
}

void on_signed_out_clear_keys(shell::App& app) {
  try {
    clear_cached_keys(*registered_store(app));
  } catch (const CommandError& e) {
    report("[api-keys] clear-on-signout failed: ", e);
  }
}

}  // namespace pw::providers
