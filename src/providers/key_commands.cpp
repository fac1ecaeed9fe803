/*
 * Serves the provider keys from the map inside ApiKeyStore and carries changes on to the
 * credential store. Reads use only the map, through with_keys; a change goes to the map first,
 * then entry by entry to the credential store.
 */
#include "platform/credential_store.hpp"
#include "providers/provider_commands.hpp"

namespace pw::providers {

using platform::CredentialEntry;
using platform::CredentialError;
using shell::CommandError;
using shell::Json;

// An empty stored key counts as absent. The result is a copy, made inside with_keys, so it stays
// valid when the map changes later.
std::optional<std::string> get_api_key(ApiKeyStore& store, const std::string& provider) {
  return store.with_keys([&](const ApiKeyStore::Map& keys) -> std::optional<std::string> {
    auto it = keys.find(provider);
    if (it == keys.end() || it->second.empty()) return std::nullopt;
    return it->second;
  });
}

// Reports a boolean for each id in PROVIDER_IDS, not the key itself.
Json get_api_key_status(ApiKeyStore& store) {
  return store.with_keys([](const ApiKeyStore::Map& keys) {
    Json status = Json::object();
    for (auto id : PROVIDER_IDS) {
      auto it = keys.find(std::string(id));
      status[std::string(id)] = it != keys.end() && !it->second.empty();
    }
    return status;
  });
}

namespace {

void delete_provider_key(const std::string& provider) {
  CredentialEntry entry = provider_entry(provider);
  try {
    entry.delete_credential();
  } catch (const CredentialError& e) {
    // Nothing to delete is the wanted end state, so clearing a key twice succeeds.
    if (e.kind() == CredentialError::Kind::NoMatchingEntry) return;
    throw CommandError("Failed to delete " + provider + " key from Credential Manager: " + e.what());
  }
}

}  // namespace

// Providers absent from keys_map keep their keys. The first credential failure ends the second
// loop, with the map already updated.
void set_api_keys(ApiKeyStore& store, const std::map<std::string, std::string>& keys_map) {
  store.with_keys([&](ApiKeyStore::Map& keys) {
    for (const auto& [provider, key] : keys_map) {
      if (key.empty())
        keys.erase(provider);
      else
        keys[provider] = key;
    }
  });
  // The credential store is written without the lock, so provider calls are not held up.
  for (const auto& [provider, key] : keys_map) {
    if (key.empty())
      delete_provider_key(provider);
    else
      store_provider_key(provider, key);
  }
}

}  // namespace pw::providers
